#pragma once

#include "download.h"

#include <cstdint>
#include <string>

class AtomicFile;

// A range request the server did not answer with exactly that range of the same file: it
// sent the whole file (200, also what If-Range gets when the file changed), another range,
// another total size or another validator, a 206 without Content-Range, 416, or more bytes
// than the range holds. Nothing of such an answer goes into the file (of one that runs past
// the range, nothing beyond it); the caller downloads the whole file instead.
class RangeRefused : public DownloadError {
public:
    using DownloadError::DownloadError;
};

// Appends bytes [file.size(), end) of the file at `url` to `file`, with a single-range
// request ("Range: bytes=first-last") through the same facility as download(): TLS checks,
// retries that continue within the range, stall and speed limits, the disk reserve, the size
// cap and the observer (told only of the bytes this call appends; it never restarts).
// `total` is the file's whole size as expected: an answer giving another is refused. A
// non-empty `validator` (a strong ETag or Last-Modified) goes out as If-Range; without one,
// a retry names the first answer's. Returns the answer's validator (empty when it gave
// none), for the next range of the same file; `validator` itself when the file already
// reaches `end` and nothing is asked. The bytes before the range are never touched.
// Throws RangeRefused as described above, DownloadStalled when a stall ended it (the retry
// after a stall is the options' stall allowance, which the requests of one rebuild share),
// DownloadError for any other failure (also, before any request, when `end` lies beyond
// `total` or the file beyond `end`). After a throw `file` may hold part of the range: the
// caller abandons it.
std::string download_range(const std::string& url, AtomicFile& file, std::uint64_t end,
                           std::uint64_t total, const std::string& validator,
                           const DownloadOptions& options = {});
