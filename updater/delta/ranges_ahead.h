#pragma once

#include "archive_rebuild.h"
#include "range_plan.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AtomicFile;

// How many fetched bytes may wait, untaken, beside the archive being rebuilt: enough that a
// link is never idle while members are copied, small beside the archive on the disk.
inline constexpr std::uint64_t max_bytes_fetched_ahead = 32 * 1024 * 1024;

// Fetches the planned requests one after the other on a thread of its own, each into a
// temporary file of its own beside the archive, while the rebuild copies the members that lie
// on this machine: over a real link the requested bytes then arrive during the copying rather
// than after it. The request under way aside, at most `max_bytes_ahead` fetched bytes wait to
// be taken.
class RangesAhead {
public:
    RangesAhead(const std::vector<ByteRange>& requests, const RangeFetch& fetch,
                std::string archive_path, std::uint64_t max_bytes_ahead = max_bytes_fetched_ahead);
    // Starts no further request and waits for the one under way, which cannot be cut short;
    // the files not taken are removed.
    ~RangesAhead();
    RangesAhead(const RangesAhead&) = delete;
    RangesAhead& operator=(const RangesAhead&) = delete;

    // Waits for request `at` (taken in order, each once) and hands over its file, flushed:
    // its size() is the request's end. Rethrows the failure that ended the fetching at that
    // request.
    std::unique_ptr<AtomicFile> take(std::size_t at);

private:
    void fetch_all();
    std::unique_ptr<AtomicFile> fetch_one(const ByteRange& request) const;

    const std::vector<ByteRange>& requests_;
    const RangeFetch& fetch_;
    const std::string archive_path_;
    const std::uint64_t max_bytes_ahead_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<AtomicFile>> fetched_;
    std::size_t ready_ = 0;             // requests fetched, taken or not
    std::uint64_t untaken_bytes_ = 0;
    std::exception_ptr failure_;        // what stopped the fetching at request ready_
    bool stopping_ = false;
    std::thread thread_;                // last: it starts once everything above is there
};
