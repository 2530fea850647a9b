/*
 * Passes members from the thread that fills them to the threads that unpack them, with a fixed
 * number of buffers as the brake. A job goes through start(), hand_out(), pop() and done(), and
 * not_done_ holds it from the first to the last. One mutex guards all state, and one condition
 * variable serves both kinds of waiter, so changes wake everyone.
 */
#include "decode_jobs.h"

#include <utility>

DecodeJobs::DecodeJobs(std::size_t buffers, std::size_t buffer_bytes)
    : buffer_bytes_(buffer_bytes), unmade_(buffers) {}

std::shared_ptr<DecodeJob> DecodeJobs::start(const LocalHeader& header) {
    std::unique_lock lock(mutex_);
    // With 8 buffers and 8 jobs not done, a ninth start() sleeps here until done() returns a
    // buffer or abandon() ends the wait.
    changed_.wait(lock, [&] { return abandoned_ || unmade_ > 0 || !free_.empty(); });
    if (abandoned_) {
        return nullptr;
    }
    auto job = std::make_shared<DecodeJob>(header, free_buffer(), buffer_bytes_);
    not_done_.emplace(job.get(), job);
    return job;
}

void DecodeJobs::hand_out(std::shared_ptr<DecodeJob> job) {
    const std::lock_guard lock(mutex_);
    job->handed_out = true;
    waiting_.push_back(std::move(job));
    changed_.notify_all();
}

// Called with the lock held and a buffer free or still to be made.
std::unique_ptr<char[]> DecodeJobs::free_buffer() {
    if (!free_.empty()) {
        std::unique_ptr<char[]> buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
    }
    --unmade_;
    // Never read before written: no need to clear it.
    return std::make_unique_for_overwrite<char[]>(buffer_bytes_);
}

std::shared_ptr<DecodeJob> DecodeJobs::pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return abandoned_ || closed_ || !waiting_.empty(); });
    // Closing alone does not end the queue: jobs still waiting are handed out first, while
    // abandoning leaves them there.
    if (abandoned_ || waiting_.empty()) {
        return nullptr;
    }
    std::shared_ptr<DecodeJob> job = std::move(waiting_.front());
    waiting_.pop_front();
    return job;
}

void DecodeJobs::done(DecodeJob& job) {
    const std::lock_guard lock(mutex_);
    const auto found = not_done_.find(&job);
    if (found != not_done_.end()) {
        // Taken back before the erase, which may drop the last reference to the job. A repeated
        // done() finds no entry and returns no second buffer.
        free_.push_back(std::move(job.buffer));
        not_done_.erase(found);
    }
    changed_.notify_all();
}

void DecodeJobs::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

void DecodeJobs::abandon() {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    // Queued jobs are in this map too, so none is missed.
    for (const auto& [job, keep] : not_done_) {
        job->bytes.leave();
    }
    changed_.notify_all();
}
