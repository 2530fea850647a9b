/*
 * Appends the archive strictly in order, drawing each stretch from the caller's local bytes or
 * from the next planned request. The size of out_ is the write position, so cover() calls must
 * follow one another without a gap. Both sources go through copy(), which also shows the observer
 * each piece written.
 */
#include "rebuild_writer.h"

#include "updater/files/atomic_file.h"
#include "updater/net/download_observer.h"

#include <algorithm>
#include <stdexcept>

RebuildWriter::RebuildWriter(AtomicFile& out, DownloadObserver* observer,
                             std::span<char> buffer, const std::vector<ByteRange>& requests,
                             RangesAhead& fetched)
    : out_(out), observer_(observer), buffer_(buffer), requests_(requests), ranges_(fetched) {}

std::uint64_t RebuildWriter::cover(std::uint64_t first, std::uint64_t end, ArchiveBytes* bytes) {
    std::uint64_t copied = 0;
    // With a request for [40, 150), cover(0, 100) copies 40 local bytes, appends the request up to
    // 150 and returns 40; a following cover(100, 150) then finds nothing left to do.
    while (out_.size() < end) {
        const std::uint64_t at = out_.size();
        const bool in_request = next_request_ < requests_.size() &&
                                requests_[next_request_].first <= at;
        if (in_request) {
            fetch_next_request();
            continue;
        }
        const std::uint64_t stop = next_request_ < requests_.size()
                                       ? std::min(end, requests_[next_request_].first)
                                       : end;
        if (bytes == nullptr) {
            throw std::logic_error("the range plan leaves bytes " + std::to_string(at) +
                                   " to " + std::to_string(stop) + " without a source");
        }
        if (!copy(at, stop, first, *bytes)) {
            throw ReusedBytesUnreadable(bytes->where() + " ended early or could not be read");
        }
        copied += stop - at;
    }
    return copied;
}

void RebuildWriter::fetch_next_request() {
    const ByteRange request = requests_[next_request_];
    const std::unique_ptr<AtomicFile> fetched = ranges_.take(next_request_++);
    SourceFile file(fetched->temp_path());  // closed before the fetched file goes
    FileBytes bytes(file, 0);
    // The fetched file begins at request.first, so a part the archive already holds is skipped and
    // not counted in fetched_.
    const std::uint64_t before = out_.size();
    if (!copy(before, request.end, request.first, bytes)) {
        throw RebuildAbandoned(bytes.where() + " ended early or could not be read");
    }
    fetched_ += request.end - before;
    ++requests_made_;
}

bool RebuildWriter::copy(std::uint64_t from, std::uint64_t to, std::uint64_t first,
                         ArchiveBytes& bytes) {
    auto append = [&](std::string_view piece) {
        out_.write(piece);
        if (observer_ != nullptr) {
            observer_->appended(piece);
        }
    };
    // Offsets are relative to the source: archive bytes 500 to 600 with `first` 450 become 50 to
    // 150. A `from` below `first` would wrap around.
    return bytes.read(from - first, to - first, buffer_, append);
}
