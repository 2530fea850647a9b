/*
 * The worker sleeps on the stop event between calls, so stopping cuts the interval short.
 */
#include "RepeatedTimer.h"

#include "updater/log/console.h"

#include <exception>

RepeatedTimer::~RepeatedTimer() { stop(); }

void RepeatedTimer::start() {
    console_line("Initiating RepeatedTimer");
    thread_ = std::thread([this] { _target(); });
}

void RepeatedTimer::stop() {
    event_.set();
    // False on a second stop, such as the destructor's after an explicit one.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void RepeatedTimer::_target() {
    console_line("Target thread started");
    // An exception leaving the thread's function would terminate the process.
    try {
        while (!event_.wait_for(interval_)) {
            function_();
        }
    } catch (const std::exception& failure) {
        error_line(failure.what());
    } catch (...) {
        error_line("unknown failure");
    }
}
