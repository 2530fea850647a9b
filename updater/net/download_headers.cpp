/*
 * Gathers an answer's headers line by line and turns them into an AnswerHead. take() expects the
 * lines in order: a status line clears what came before, so after a redirect or an interim answer
 * only the last answer's headers remain. head() is for when the headers are complete, and adds the
 * status its caller passes in. A number or range that does not parse counts as absent, not as
 * zero.
 */
#include "download_headers.h"

#include "updater/text/ascii_text.h"

#include <cctype>
#include <charconv>

namespace {

std::string_view trimmed(std::string_view text) {
    // The cast matters: std::isspace is undefined for negative values, which a plain char above
    // 0x7F can be.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

bool holds_ignoring_case(std::string_view text, std::string_view part) {
    // Written as a sum because text.size() - part.size() would wrap around when the part is longer
    // than the text.
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        if (equal_ignoring_ascii_case(text.substr(at, part.size()), part)) {
            return true;
        }
    }
    return false;
}

// A whole decimal number and nothing else.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    // Text such as "12abc" stops before its end, and a number beyond 64 bits sets the error; both
    // give nothing.
    return !text.empty() && error == std::errc() && stop == end ? std::optional(number)
                                                                : std::nullopt;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view header) {
    constexpr std::string_view unit = "bytes ";
    if (!header.starts_with(unit)) {
        return std::nullopt;
    }
    header.remove_prefix(unit.size());
    const std::size_t slash = header.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view span = header.substr(0, slash);
    const std::string_view total = header.substr(slash + 1);
    ContentRange range;
    if (total != "*") {
        range.total = parse_number(total);
        if (!range.total) {
            return std::nullopt;
        }
    }
    if (span == "*") {
        return range.total ? std::optional(range) : std::nullopt;
    }
    const std::size_t dash = span.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    range.first = parse_number(span.substr(0, dash));
    range.last = parse_number(span.substr(dash + 1));
    // The last byte is inclusive, so it must lie below the total: "0-999/1000" passes,
    // "0-1000/1000" does not.
    if (!range.first || !range.last || *range.last < *range.first ||
        (range.total && *range.last >= *range.total)) {
        return std::nullopt;
    }
    return range;
}

void AnswerHeaders::take(std::string_view line) {
    if (line.starts_with("HTTP/")) {
        *this = AnswerHeaders();
        return;
    }
    // Only the first colon separates, so a time of day in the value stays whole. The blank line
    // that ends the headers has no colon and is ignored.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (equal_ignoring_ascii_case(name, "Content-Length")) {
        // A repeated header overwrites the earlier value, and one that does not parse clears it.
        content_length_ = parse_number(value);
    } else if (equal_ignoring_ascii_case(name, "Content-Range")) {
        content_range_ = parse_content_range(value);
    } else if (equal_ignoring_ascii_case(name, "Transfer-Encoding")) {
        // The value may list several codings, as in "gzip, chunked", hence a search rather than a
        // comparison.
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
    // Framed means the body's end can be recognised, by the protocol, a length or chunks.
    // Otherwise it ends when the connection closes, which looks the same as a transfer cut short.
    head.framed = framing_protocol || content_length_.has_value() || chunked_;
    // A weak ETag cannot stand in If-Range; a date can.
    head.validator = !etag_.empty() && !etag_.starts_with("W/") ? etag_ : last_modified_;
    return head;
}
