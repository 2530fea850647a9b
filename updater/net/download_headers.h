#pragma once

#include "download_judge.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A Content-Range header's value; nothing when it is malformed or names an impossible span.
std::optional<ContentRange> parse_content_range(std::string_view header);

// Collects what the download needs from an answer's header lines, which libcurl hands over
// one at a time.
class AnswerHeaders {
public:
    // One header line, line end included or not. A status line ("HTTP/1.1 200 OK") starts
    // a new answer: a redirect's or a proxy's may have come before.
    void take(std::string_view line);

    // The answer's head, given its status and whether its protocol frames every body
    // (HTTP/2 and later do).
    AnswerHead head(long status, bool framing_protocol) const;

private:
    std::optional<std::uint64_t> content_length_;
    std::optional<ContentRange> content_range_;
    bool chunked_ = false;
    std::string etag_;
    std::string last_modified_;
};
