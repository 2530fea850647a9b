#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <vector>

// The one retry after a stall that a transfer may make, however many requests it takes: an
// archive rebuilt from ranges makes an index download and up to 64 range requests per
// rebuild, and a server that stalls the first try of each would otherwise hold the run for
// the stall limit at every one of them. Shared by the downloads given the same one
// (DownloadOptions::stall_allowance); thread-safe, since a rebuild fetches on a thread of
// its own.
class StallAllowance {
public:
    // True the first time only.
    bool take() { return !taken_.exchange(true); }

private:
    std::atomic<bool> taken_{false};
};

// How often a download tries again. A transient failure waits for the next delay, and so does
// a stall, but only once per download (or once for all the downloads sharing a
// StallAllowance); starting over (after an answer that cannot continue the stored bytes)
// waits for nothing but has its own small allowance, so no server can keep a download going
// round for ever.
class RetryPolicy {
public:
    static constexpr std::size_t start_over_allowance = 3;

    // `shared`, when given, is the stall allowance of a transfer this download is part of.
    explicit RetryPolicy(std::vector<std::chrono::milliseconds> delays,
                         StallAllowance* shared = nullptr)
        : delays_(std::move(delays)), stall_allowance_(shared ? *shared : own_allowance_) {}

    // Waits before the next retry; false, at once, when none is left.
    bool wait_for_retry();
    // The same after a stall, but true only once: a server that stalls again would hold the
    // run for the stall limit at every retry.
    bool wait_for_retry_after_stall();
    // False when the allowance for starting over is used up.
    bool may_start_over();

private:
    bool retry_left() const;

    std::vector<std::chrono::milliseconds> delays_;
    std::size_t retries_ = 0;
    std::size_t start_overs_ = 0;
    StallAllowance own_allowance_;
    StallAllowance& stall_allowance_;
};
