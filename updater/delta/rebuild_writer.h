#pragma once

#include "archive_rebuild.h"
#include "member_bytes.h"
#include "range_plan.h"
#include "ranges_ahead.h"

#include <cstdint>
#include <span>
#include <vector>

// Writes the archive from its first byte to its last, one stretch after the other, leaving
// the planned requests' spans to the server: a stretch's bytes inside a request come from
// that request's fetched file, taken when the archive reaches the request's first byte, never
// from this machine.
class RebuildWriter {
public:
    RebuildWriter(AtomicFile& out, DownloadObserver* observer, std::span<char> buffer,
                  const std::vector<ByteRange>& requests, RangesAhead& fetched);

    // Brings the file to `end`, from `bytes` (whose first byte is the archive's `first`)
    // and the requests. `bytes` may be null only for a stretch the requests cover. Returns
    // how many bytes came from `bytes`. Throws ReusedBytesUnreadable when `bytes` ends early
    // or cannot be read, RebuildAbandoned when a fetched file does.
    std::uint64_t cover(std::uint64_t first, std::uint64_t end, ArchiveBytes* bytes);

    std::uint64_t fetched() const { return fetched_; }
    unsigned requests_made() const { return requests_made_; }

private:
    void fetch_next_request();
    // Appends bytes [from, to) of the archive; false when `bytes` ended or could not be read.
    bool copy(std::uint64_t from, std::uint64_t to, std::uint64_t first, ArchiveBytes& bytes);

    AtomicFile& out_;
    DownloadObserver* observer_;
    std::span<char> buffer_;
    const std::vector<ByteRange>& requests_;
    RangesAhead& ranges_;
    std::size_t next_request_ = 0;
    std::uint64_t fetched_ = 0;
    unsigned requests_made_ = 0;
};
