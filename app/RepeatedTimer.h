#pragma once

#include "stop_event.h"

#include <chrono>
#include <functional>
#include <thread>
#include <tuple>
#include <utility>

// Calls a function every `interval` on a worker thread of its own until stop(). The next
// interval counts from the end of the previous call, so calls never overlap and a long call
// delays the rest. A failure escaping the function ends the worker: its description goes to
// standard error and no further call is made.
class RepeatedTimer {
public:
    using Interval = std::chrono::milliseconds;

    // Starts at once: the first call comes one interval after construction.
    template <class Function, class... Args>
    RepeatedTimer(Interval interval, Function function, Args... args)
        : interval_(interval),
          function_([function = std::move(function), ... args = std::move(args)]() mutable {
              function(args...);
          }) {
        start();
    }

    ~RepeatedTimer();
    RepeatedTimer(const RepeatedTimer&) = delete;
    RepeatedTimer& operator=(const RepeatedTimer&) = delete;

    // Signals the worker and waits until it has ended, including a call in progress.
    // Returns at once when the worker has already ended. Not to be called from the function.
    void stop();

private:
    void start();
    void _target();

    const Interval interval_;
    const std::function<void()> function_;
    StopEvent event_;
    std::thread thread_;
};
