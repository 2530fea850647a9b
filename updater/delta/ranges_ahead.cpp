/*
 * Runs the planned requests one by one on a worker thread and hands each finished temporary file
 * to the caller through take(). Both sides share the counters, the file slots and the failure
 * under mutex_, and wake each other through changed_. The worker pauses while too many bytes lie
 * untaken; take() waits until its request is ready or fetching has failed.
 */
#include "ranges_ahead.h"

#include "updater/files/atomic_file.h"

#include <string>
#include <utility>

// The requests and the fetch function are held by reference, so both must outlive this object.
RangesAhead::RangesAhead(const std::vector<ByteRange>& requests, const RangeFetch& fetch,
                         std::string archive_path, std::uint64_t max_bytes_ahead)
    : requests_(requests), fetch_(fetch), archive_path_(std::move(archive_path)),
      max_bytes_ahead_(max_bytes_ahead), fetched_(requests.size()) {
    if (!requests_.empty()) {
        thread_ = std::thread([this] { fetch_all(); });
    }
}

RangesAhead::~RangesAhead() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::unique_ptr<AtomicFile> RangesAhead::take(std::size_t at) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_ > at || failure_ != nullptr; });
    // Requests finished before a failure are still handed over: if request 2 fails, ready_ stays
    // 2, so take(1) succeeds and take(2) rethrows.
    if (ready_ <= at) {
        std::rethrow_exception(failure_);
    }
    std::unique_ptr<AtomicFile> file = std::move(fetched_[at]);
    untaken_bytes_ -= requests_[at].end - requests_[at].first;
    lock.unlock();
    changed_.notify_all();
    return file;
}

void RangesAhead::fetch_all() {
    for (const ByteRange& request : requests_) {
        {
            std::unique_lock lock(mutex_);
            // The next request's size is not counted yet: with a limit of 10 and 10 waiting, a
            // request of 8 still starts and brings the total to 18.
            changed_.wait(lock, [&] { return stopping_ || untaken_bytes_ <= max_bytes_ahead_; });
            if (stopping_) {
                return;
            }
        }
        std::unique_ptr<AtomicFile> file;
        std::exception_ptr failure;
        try {
            file = fetch_one(request);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            if (failure) {
                failure_ = failure;
            } else {
                fetched_[ready_++] = std::move(file);
                untaken_bytes_ += request.end - request.first;
            }
        }
        changed_.notify_all();
        if (failure) {
            return;
        }
    }
}

std::unique_ptr<AtomicFile> RangesAhead::fetch_one(const ByteRange& request) const {
    auto file = std::make_unique<AtomicFile>(archive_path_, request.first);
    fetch_(*file, request.end);
    // A fetch that stops short would shift the archive from there on.
    if (file->size() != request.end) {
        throw RebuildAbandoned("the range request for bytes " + std::to_string(request.first) +
                               " to " + std::to_string(request.end) + " ended at byte " +
                               std::to_string(file->size()));
    }
    // The rebuild reads this file through a second stream opened by path, which would miss bytes
    // still buffered here.
    file->flush();
    return file;
}
