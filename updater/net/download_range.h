#pragma once

#include "download.h"

#include <cstdint>
#include <string>

class AtomicFile;

// A range request the server did not answer with exactly that range of the same file: it
// sent the whole file (200, also what If-Range gets when the file changed), another range,
// another total size or another validator. Nothing of such an answer is stored; the caller
// downloads the whole file instead.
class RangeRefused : public DownloadError {
public:
    using DownloadError::DownloadError;
};

// Appends bytes [file.size(), end) of the file at `url` to `file`, with a single-range
// request ("Range: bytes=first-last") through the same facility as download(): TLS checks,
// retries that continue within the range, stall and speed limits, the disk reserve, the size
// cap and the observer (told only of the bytes this call appends; it never restarts).
// `total` is the file's whole size as expected: an answer giving another is refused. A
// non-empty `validator` (a strong ETag or Last-Modified) goes out as If-Range. Returns the
// answer's validator (empty when it gave none), for the next range of the same file.
// Throws RangeRefused as described above, DownloadError for any other failure. After a
// throw `file` may hold part of the range: the caller abandons it.
std::string download_range(const std::string& url, AtomicFile& file, std::uint64_t end,
                           std::uint64_t total, const std::string& validator,
                           const DownloadOptions& options = {});
