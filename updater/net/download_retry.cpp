#include "download_retry.h"

#include <thread>

bool RetryPolicy::retry_left() const { return retries_ < delays_.size(); }

bool RetryPolicy::wait_for_retry() {
    if (!retry_left()) {
        return false;
    }
    std::this_thread::sleep_for(delays_[retries_++]);
    return true;
}

bool RetryPolicy::wait_for_retry_after_stall() {
    // Without a retry left, the allowance stays for another download that shares it.
    return retry_left() && stall_allowance_.take() && wait_for_retry();
}

bool RetryPolicy::may_start_over() { return start_overs_++ < start_over_allowance; }
