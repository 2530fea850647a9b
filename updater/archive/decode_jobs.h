#pragma once

#include "byte_channel.h"
#include "zip_stream_scanner.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

// One member's data on its way from the download to a thread that unpacks it, through a
// buffer lent by DecodeJobs: a member whose data is larger streams through it.
struct DecodeJob {
    DecodeJob(const LocalHeader& found, std::unique_ptr<char[]> lent, std::size_t size)
        : header(found), buffer(std::move(lent)), bytes(std::span(buffer.get(), size)) {}

    const LocalHeader header;
    std::unique_ptr<char[]> buffer;
    ByteChannel bytes;
    bool handed_out = false;
};

// The members waiting to be unpacked while the archive arrives, handed out in the archive's
// order. Each job not yet done holds one of `buffers` buffers of `buffer_bytes`, made once and
// lent again and again: memory stays flat however far the download runs ahead of unpacking,
// since start() waits for a buffer instead.
class DecodeJobs {
public:
    DecodeJobs(std::size_t buffers, std::size_t buffer_bytes);

    // A job for the member `header`, first waiting for a free buffer; nothing once abandoned.
    std::shared_ptr<DecodeJob> start(const LocalHeader& header);
    // Queues the job for the threads that pop(). A job whose data fits its buffer is best
    // handed out once its data is all there: its thread then unpacks it without waiting.
    void hand_out(std::shared_ptr<DecodeJob> job);
    // The next job, waiting for one; nothing once closed and emptied, or abandoned.
    std::shared_ptr<DecodeJob> pop();
    // The job is done with, its reader gone: its buffer is free again.
    void done(DecodeJob& job);
    // No more jobs come.
    void close();
    // No job is wanted any more: every job not done stops taking and giving bytes, and no
    // one waits, now or later.
    void abandon();

private:
    std::unique_ptr<char[]> free_buffer();

    const std::size_t buffer_bytes_;
    std::size_t unmade_;  // buffers not made yet: made when first needed
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<char[]>> free_;
    std::deque<std::shared_ptr<DecodeJob>> waiting_;
    // Kept alive here until done, also a job its writer dropped before handing it out.
    std::unordered_map<DecodeJob*, std::shared_ptr<DecodeJob>> not_done_;
    bool closed_ = false;
    bool abandoned_ = false;
};
