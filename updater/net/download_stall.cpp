/*
 * Measures how long the received count has stood still, with restart setting the clock for each
 * request.
 */
#include "download_stall.h"

void StallWatch::restart() {
    last_change_ = Clock::now();
    last_received_ = 0;
}

bool StallWatch::stalled(std::uint64_t received) {
    if (received != last_received_) {
        last_received_ = received;
        last_change_ = Clock::now();
        return false;
    }
    return Clock::now() - last_change_ > limit_;
}
