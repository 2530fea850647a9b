#include "download_retry.h"

#include <thread>

bool RetryPolicy::wait_for_retry() {
    if (retries_ >= delays_.size()) {
        return false;
    }
    std::this_thread::sleep_for(delays_[retries_++]);
    return true;
}

bool RetryPolicy::wait_for_retry_after_stall() {
    if (retried_a_stall_) {
        return false;
    }
    retried_a_stall_ = true;
    return wait_for_retry();
}

bool RetryPolicy::may_start_over() { return start_overs_++ < start_over_allowance; }
