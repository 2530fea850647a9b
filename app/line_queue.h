#pragma once

#include <mutex>
#include <string>
#include <string_view>

// Carries log lines from the worker thread to the window's thread. Adding never waits for
// the consumer beyond a short lock, so a worker can log while the window's thread is busy
// or blocked; the consumer takes everything that arrived, in order, in one piece.
class LineQueue {
public:
    // Adds one line. True when the queue was empty before: the consumer needs waking then,
    // and only then, so at most one wake-up is ever outstanding.
    bool push(std::string_view line);

    // Takes every queued line, each followed by "\n"; empty when nothing arrived.
    std::string take_all();

private:
    std::mutex mutex_;
    std::string pending_;
};
