#pragma once

#include <chrono>
#include <cstdint>

// Notices when no data has arrived for the time limit. (libcurl's low-speed limit judges a
// speed averaged over its window, so it would notice a dead connection late; the two rules
// work side by side.)
class StallWatch {
public:
    explicit StallWatch(std::chrono::milliseconds limit) : limit_(limit) {}

    // Starts watching a new request.
    void restart();
    // Told how much the request has received so far; true once that has not changed for
    // longer than the limit.
    bool stalled(std::uint64_t received);

private:
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds limit_;
    Clock::time_point last_change_;
    std::uint64_t last_received_ = 0;
};
