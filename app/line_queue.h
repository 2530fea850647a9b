#pragma once

#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

// Carries log lines from the worker thread to the window's thread. Adding never waits for
// the consumer beyond a short lock, so a worker can log while the window's thread is busy
// or blocked; the consumer takes what arrived, in order, in pieces of whole lines.
class LineQueue {
public:
    // Adds one line. True when the queue was empty before: the consumer needs waking then,
    // and only then, so at most one wake-up is ever outstanding.
    bool push(std::string_view line);

    struct Taken {
        std::string lines;  // each followed by "\n"; empty when nothing arrived
        bool more = false;  // lines are left: the consumer comes back for them unasked
    };
    // Takes the oldest lines that fit in `max_bytes` together, or the oldest one alone when
    // it is longer. What is left asks for no wake-up, so the consumer returns for it while
    // `more` says so.
    Taken take_lines(std::size_t max_bytes);

    // Takes every queued line, each followed by "\n"; empty when nothing arrived.
    std::string take_all() { return take_lines(std::numeric_limits<std::size_t>::max()).lines; }

private:
    std::mutex mutex_;
    std::string pending_;
};
