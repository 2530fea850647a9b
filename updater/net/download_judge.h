#pragma once

// The download's decisions, as pure functions of what it asked for and what came back:
// what to do with an answer's body, and whether a request's outcome is the whole file,
// calls for another request, or is a failure. No I/O here, so every rule is tested on a table.

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>

// A Content-Range header: "bytes first-last/total", "bytes first-last/*" or "bytes */total".
struct ContentRange {
    std::optional<std::uint64_t> first;  // none in "bytes */total"
    std::optional<std::uint64_t> last;
    std::optional<std::uint64_t> total;  // none for "*"
};

// What the download knows when it sends a request.
struct Expectation {
    // Bytes already stored. More than none: the request asks for the rest (Range), naming
    // the validator (If-Range) when there is one.
    std::uint64_t offset = 0;
    // Range mode: only bytes [offset, end) are wanted, appended after bytes the file holds
    // from elsewhere. The request names the range and the validator when one is known; any
    // answer but exactly that range of the same file is refused, never started over, since
    // the file must keep what it holds. None: the file up to its end.
    std::optional<std::uint64_t> end;
    std::optional<std::uint64_t> total;  // the file's size as the answer it began with gave it
    std::string validator;  // a strong ETag or Last-Modified of that answer; empty: none
    // The stored bytes ended where a connection ended, which a cut also looks like: this
    // request asks whether anything follows.
    bool checking_end = false;
    std::optional<std::uint64_t> max_bytes;
};

// What an answer's headers said.
struct AnswerHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    std::optional<ContentRange> content_range;
    // A length, chunked coding or HTTP/2 marks the body's end; without them the end of the
    // connection is the end of the body.
    bool framed = true;
    std::string validator;  // see Expectation::validator
};

enum class Verdict {
    done,         // the file is complete
    check_end,    // ask whether more follows the stored bytes; not a retry
    retry,        // a transient failure: try again after a delay, keeping what is stored
    // A stall: retried like a transient failure, but only once for the whole download, since
    // each try costs the whole stall limit and the window's close waits for it.
    retry_stalled,
    start_over,   // what is stored cannot be continued: drop it and ask for the whole file
    give_up,      // a failure that another request would not mend
    // Range mode: the server did not answer with the range of the file asked for; the file
    // as a whole must be fetched instead.
    range_refused,
};

struct Judgement {
    Verdict verdict;
    std::string reason;  // why, for anything but done
};

enum class BodyUse {
    replace,  // the whole file: what is stored goes
    append,   // the rest of the stored file
    discard,  // not the file (an error page): read a little and drop it
    refuse,   // stop the transfer at once; `refusal` says what follows
};

struct BodyPlan {
    BodyUse use = BodyUse::discard;
    std::optional<std::uint64_t> total;  // the file's size when the answer gave it
    std::optional<Judgement> refusal;
};

// What to do with the body of an answer, decided from its headers alone.
BodyPlan plan_body(const Expectation& asked, const AnswerHead& head);

// How one request went.
struct Attempt {
    CURLcode code = CURLE_OK;
    std::optional<AnswerHead> head;  // none: no answer came
    std::optional<BodyPlan> plan;    // none: no body was planned (no answer)
    std::uint64_t stored = 0;        // bytes stored once it was over
    // No data for the stall limit, or slower than the low-speed limit for its window.
    bool stalled = false;
    // Set when storing stopped the transfer: a refused plan, a size cap, a full disk, a
    // failed write. It is the judgement then.
    std::optional<Judgement> refusal;
    std::string error;  // libcurl's explanation, or why the transfer stalled
};

Judgement judge(const Expectation& asked, const Attempt& attempt);

bool is_transient_status(long status);
bool is_transient_error(CURLcode code);
