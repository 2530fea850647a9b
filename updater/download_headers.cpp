/*
 * Collects the few header fields a download needs, fed line by line to take(), which head() then
 * combines with the status into one AnswerHead. A status line clears everything gathered before
 * it, so when several answers follow one another only the last one's fields remain.
 */
#include "download_headers.h"

#include "ascii_text.h"

#include <cctype>
#include <charconv>

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

bool holds_ignoring_case(std::string_view text, std::string_view part) {
    // The sum on the left keeps a part longer than the text from wrapping an unsigned difference;
    // the loop then does not run.
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        if (equal_ignoring_ascii_case(text.substr(at, part.size()), part)) {
            return true;
        }
    }
    return false;
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
    std::uint64_t number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    // The whole text must be digits that fit 64 bits: "120" gives 120, while "120, 120", "-1" and
    // an overflowing number give nothing.
    return !text.empty() && error == std::errc() && stop == end ? std::optional(number)
                                                                : std::nullopt;
}

}  // namespace

void AnswerHeaders::take(std::string_view line) {
    if (line.starts_with("HTTP/")) {
        *this = AnswerHeaders();
        return;
    }
    // Only the first colon separates: those in a date's time stay in the value.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (equal_ignoring_ascii_case(name, "Content-Length")) {
        // A repeated header replaces the earlier value, even with nothing when the new one cannot
        // be parsed.
        content_length_ = parse_length(value);
    } else if (equal_ignoring_ascii_case(name, "Content-Range")) {
        content_range_ = parse_content_range(value);
    } else if (equal_ignoring_ascii_case(name, "Transfer-Encoding")) {
        chunked_ = holds_ignoring_case(value, "chunked");
    } else if (equal_ignoring_ascii_case(name, "ETag")) {
        etag_ = value;
    } else if (equal_ignoring_ascii_case(name, "Last-Modified")) {
        last_modified_ = value;
    }
}

AnswerHead AnswerHeaders::head(long status, bool framing_protocol) const {
    AnswerHead head;
    head.status = status;
    head.content_length = content_length_;
    head.content_range = content_range_;
    head.framed = framing_protocol || content_length_.has_value() || chunked_;
    // A weak ETag cannot stand in If-Range; a date can.
    head.validator = !etag_.empty() && !etag_.starts_with("W/") ? etag_ : last_modified_;
    return head;
}
