#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

// How often a download tries again. A transient failure waits for the next delay, and so does
// a stall, but only once per download; starting over (after an answer that cannot continue
// the stored bytes) waits for nothing but has its own small allowance, so no server can keep
// a download going round for ever.
class RetryPolicy {
public:
    static constexpr std::size_t start_over_allowance = 3;

    explicit RetryPolicy(std::vector<std::chrono::milliseconds> delays)
        : delays_(std::move(delays)) {}

    // Waits before the next retry; false, at once, when none is left.
    bool wait_for_retry();
    // The same after a stall, but true only once: a server that stalls again would hold the
    // run for the stall limit at every retry.
    bool wait_for_retry_after_stall();
    // False when the allowance for starting over is used up.
    bool may_start_over();

private:
    std::vector<std::chrono::milliseconds> delays_;
    std::size_t retries_ = 0;
    std::size_t start_overs_ = 0;
    bool retried_a_stall_ = false;
};
