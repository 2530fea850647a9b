/*
 * Answers each request in two steps. take_answer finds the path's Entry, records the request and
 * copies all that the answer needs while it holds the lock; respond then builds the response from
 * that copy without the lock, so a stalled or slow body does not block other requests or the
 * test's switches. Bodies go out through providers that httplib calls piece by piece after the
 * handler has returned, each with a pacer of its own. A dropped body leads back to the Entry,
 * where republish may put new content in place.
 */
#include "support/update_server_impl.h"

#include "updater/record/paths.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

using namespace test_server;

namespace {

struct RangeRequest {
    std::size_t first;
    std::optional<std::size_t> last;  // inclusive; none: to the end
};

// The whole text must be digits: "", "-5", "12x" and a number too large for size_t all fail.
// `number` may have been written even then, so use it only after true.
bool parse_number(std::string_view text, std::size_t& number) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    return error == std::errc() && stop == end;
}

// A single "bytes=first-[last]" range. Anything else is answered with the whole body,
// which a server may always do. (httplib itself answers 416 to a header it cannot parse,
// such as "bytes=4-2", before any handler runs.)
std::optional<RangeRequest> parse_range(std::string_view header) {
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit)) {
        return std::nullopt;
    }
    header.remove_prefix(unit.size());
    const std::size_t dash = header.find('-');
    RangeRequest range{0, std::nullopt};
    // "bytes=-500" has nothing before the dash and fails here, so the suffix form gets the whole
    // body.
    if (dash == std::string_view::npos || !parse_number(header.substr(0, dash), range.first)) {
        return std::nullopt;
    }
    if (const std::string_view last = header.substr(dash + 1); !last.empty()) {
        std::size_t number = 0;
        // A list such as "bytes=0-1,5-6" fails here, because "1,5-6" is not a number.
        if (!parse_number(last, number)) {
            return std::nullopt;
        }
        range.last = number;
    }
    return range;
}

// Version 3 gives "v3" in quotes, or W/"v3" when weak. Call with the lock held, since it reads the
// live Entry.
std::string etag_of(const Entry& entry) {
    const std::string tag = "\"v" + std::to_string(entry.version) + "\"";
    switch (entry.validators.etag) {
    case UpdateServer::Validators::Etag::strong:
        return tag;
    case UpdateServer::Validators::Etag::weak:
        return "W/" + tag;
    case UpdateServer::Validators::Etag::none:
        break;
    }
    return {};
}

// One minute later for every version, from 2024-01-01 on. Call with the lock held.
std::string last_modified_of(const Entry& entry) {
    if (!entry.validators.last_modified) {
        return {};
    }
    // HTTP dates count whole seconds, so real times could be equal for two quick put()s. Version 1
    // gives "Mon, 01 Jan 2024 00:01:00 GMT", version 2 a minute later.
    const std::time_t when = 1704067200 + std::time_t{60} * entry.version;
    char text[64];
    // std::gmtime's buffer is shared; the server's lock is held here.
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&when));
    return text;
}

// If-Range holds a strong ETag or a date; only an exact match lets the range stand.
bool if_range_matches(const std::string& if_range, const Answer& answer) {
    // A weak ETag never matches, not even itself. The date is compared as text, so it must come
    // back exactly as it was sent.
    return (!answer.etag.empty() && !answer.etag.starts_with("W/") && if_range == answer.etag) ||
           (!answer.last_modified.empty() && if_range == answer.last_modified);
}

}  // namespace

void UpdateServer::Impl::respond(const httplib::Request& request, httplib::Response& response) {
    // httplib 0.11 cuts every response to the parsed Range, whatever its status, error
    // pages included; this server answers ranges itself.
    const_cast<httplib::Request&>(request).ranges.clear();
    const Answer answer = take_answer(request);
    // Tested before the status, which take_answer leaves at 404 for an endless answer.
    if (answer.endless) {
        send_endless(response, answer);
        return;
    }
    if (answer.content) {
        send_content(request, response, answer);
        return;
    }
    // What remains is a redirect, a switched-on failure, or the default 404 for a path without
    // content.
    response.status = answer.status;
    if (!answer.location.empty()) {
        response.set_header("Location", answer.location);
    }
    response.set_content("status " + std::to_string(answer.status) + "\n", "text/plain");
}

Answer UpdateServer::Impl::take_answer(const httplib::Request& request) {
    // The raw target, so `relative` matches the URL as written, percent signs included.
    const std::string path = request.target.substr(0, request.target.find('?'));
    const std::string prefix = "/" + std::string(download_url_path);
    // A target outside the download path gets the default 404 and leaves no Entry, so it is not
    // counted anywhere.
    if (!path.starts_with(prefix)) {
        return {};
    }
    std::lock_guard lock(mutex);
    Answer answer;
    answer.relative = path.substr(prefix.size());
    // Creates the Entry if need be, so requests for a path that was never put are counted too.
    Entry& entry = entries[answer.relative];
    ++entry.requests;
    entry.request_headers.push_back(request.headers);
    answer.sent = entry.sent;

    // The order decides which fault wins: redirect, status, endless, then content. A redirected
    // request does not use up one of fail_times.
    if (!entry.redirect_location.empty()) {
        answer.status = 302;
        answer.location = entry.redirect_location;
    } else if (entry.fail_times != 0) {
        answer.status = entry.fail_status;
        // 2 becomes 1, then 0, which ends the failures; -1 would become -2 and is held at -1, so
        // it lasts.
        entry.fail_times = std::max(-1, entry.fail_times - 1);
    } else if (entry.endless) {
        answer.endless = entry.endless;
        answer.pacing = entry.pacing;
        answer.pacing.limit = endless_body_limit;
    } else if (entry.content) {
        answer.status = 200;
        // Shares the string rather than copying it; a later republish swaps the Entry's pointer
        // and leaves these bytes alone.
        answer.content = entry.content;
        answer.etag = etag_of(entry);
        answer.last_modified = last_modified_of(entry);
        answer.pacing = entry.pacing;
        // Cleared only after the copy above, so just this request is dropped and a retry gets
        // through.
        entry.pacing.drop_after.reset();
        // insert reports true only for a Range value not seen before; a missing header counts as
        // "". The stall set here replaces one set by stall() for this request.
        if (entry.first_try_stall &&
            entry.stalled_ranges.insert(request.get_header_value("Range")).second) {
            answer.pacing.stall = BodyPacing::Stall{*entry.first_try_stall, 0};
        }
        if (entry.wrong_range &&
            (!entry.wrong_range->range_requests_only || request.has_header("Range"))) {
            answer.wrong_range = entry.wrong_range;
        }
        answer.without_length = entry.without_length;
        // Copied while locked, as send_content runs without the lock.
        answer.honour_ranges = !ignore_ranges;
        answer.honour_if_range = !ignore_if_range;
    }
    return answer;
}

void UpdateServer::Impl::send_content(const httplib::Request& request,
                                      httplib::Response& response, const Answer& answer) {
    const std::size_t size = answer.content->size();
    std::size_t first = 0;
    std::size_t last = size - 1;  // wraps for an empty body, which is never sliced
    response.status = 200;
    if (!answer.etag.empty()) {
        response.set_header("ETag", answer.etag);
    }
    if (!answer.last_modified.empty()) {
        response.set_header("Last-Modified", answer.last_modified);
    }
    if (answer.wrong_range) {
        // Held within the content: 10 to 999 of a 100-byte file is sent as "bytes 10-99/100". This
        // branch looks at neither the requested range nor If-Range.
        first = std::min(answer.wrong_range->first, size - 1);
        last = std::min(answer.wrong_range->last, size - 1);
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                 std::to_string(last) + "/" +
                                                 std::to_string(size));
    } else if (answer.honour_ranges) {
        response.set_header("Accept-Ranges", "bytes");
        auto range = parse_range(request.get_header_value("Range"));
        if (range && request.has_header("If-Range") && answer.honour_if_range &&
            !if_range_matches(request.get_header_value("If-Range"), answer)) {
            range.reset();  // the file changed: the whole of the new one
        }
        // Must come before the arithmetic below: for an empty file any range ends here, so size -
        // 1 cannot wrap there. Returning leaves the 416 without a body.
        if (range && range->first >= size) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        // For 1000 bytes, "bytes=900-1999" gives 900-999 and "bytes=900-" the same. A last below
        // first falls through to 200 with the whole body.
        if (range && range->first <= range->last.value_or(size - 1)) {
            first = range->first;
            last = std::min(range->last.value_or(size - 1), size - 1);
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                     std::to_string(last) + "/" +
                                                     std::to_string(size));
        }
    }
    // Nothing to pace or slice, so an empty body skips the providers, and without_length has no
    // effect on it.
    if (size == 0) {
        response.set_content(std::string(), content_type);
    } else if (answer.without_length) {
        // The end of the body is the end of the connection.
        response.set_header("Connection", "close");
        response.set_content_provider(
            content_type, body_provider_without_length(answer, first, last - first + 1));
    } else {
        // httplib counts offsets from 0 within this length; the provider adds `first` itself.
        response.set_content_provider(last - first + 1, content_type,
                                      body_provider(answer, first));
    }
}

// Each body gets its own pacer, but all of them draw on the one link. The pacer keeps pointers
// into this Impl, which must therefore outlive every response.
BodyPacer UpdateServer::Impl::make_pacer(const BodyPacing& pacing) {
    return BodyPacer(
        pacing, chunk_size,
        [this](std::chrono::microseconds pause) { return pause_unless_stopping(pause); }, &link);
}

// Sends the body from `first` on in pieces, as the path's pacing says.
httplib::ContentProvider UpdateServer::Impl::body_provider(const Answer& answer,
                                                           std::size_t first) {
    // Captured by value because `answer` is gone when httplib calls this; the shared_ptr keeps the
    // content alive even if the path gets new content meanwhile.
    return [this, content = answer.content, first, relative = answer.relative,
            pacer = make_pacer(answer.pacing), sent = answer.sent](
               std::size_t offset, std::size_t length, httplib::DataSink& sink) mutable {
        const auto count = pacer.next_piece(offset, length);
        if (!count) {
            // Other endings leave the content as it is. Republishing comes before the return, so a
            // client that retries after the break already meets the new version.
            if (pacer.dropped()) {
                republish(relative);
            }
            return false;  // httplib closes the connection
        }
        *sent += *count;
        // The counter has gone up before this write, so bytes of a failed write count as sent.
        return sink.write(content->data() + first + offset, *count);
    };
}

httplib::ContentProviderWithoutLength UpdateServer::Impl::body_provider_without_length(
    const Answer& answer, std::size_t first, std::size_t size) {
    // httplib gives no remaining length here, so it is worked out from `size`, which also tells
    // when to call done().
    return [provider = body_provider(answer, first), size](std::size_t offset,
                                                           httplib::DataSink& sink) mutable {
        if (offset >= size) {
            sink.done();
            return true;
        }
        return provider(offset, size - offset, sink);
    };
}
