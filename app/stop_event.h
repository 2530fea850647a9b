#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A flag that one thread sets and another waits on with a time limit.
class StopEvent {
public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }

    // Waits until the flag is set or `limit` has passed; true when it is set.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};
