#include "download_judge.h"

namespace {

std::string status_text(long status) { return "HTTP status " + std::to_string(status); }

std::string span_text(const ContentRange& range) {
    return "bytes " + std::to_string(*range.first) + "-" + std::to_string(*range.last) +
           " of " + (range.total ? std::to_string(*range.total) : std::string("an unknown size"));
}

Judgement start_over(std::string reason) { return {Verdict::start_over, std::move(reason)}; }
Judgement give_up(std::string reason) { return {Verdict::give_up, std::move(reason)}; }
Judgement range_refused(std::string reason) {
    return {Verdict::range_refused, std::move(reason)};
}

// "bytes 400-799", the range a range-mode request asks for.
std::string wanted_text(const Expectation& asked) {
    return "bytes " + std::to_string(asked.offset) + "-" + std::to_string(*asked.end - 1);
}

// An error page that stalls costs the stall limit as much as the file would.
Verdict retry_verdict(const Attempt& attempt) {
    return attempt.stalled ? Verdict::retry_stalled : Verdict::retry;
}

BodyPlan refused(Judgement judgement) { return {BodyUse::refuse, std::nullopt, judgement}; }

std::optional<Judgement> beyond_cap(const Expectation& asked, std::optional<std::uint64_t> total) {
    if (asked.max_bytes && total && *total > *asked.max_bytes) {
        return give_up("the file (" + std::to_string(*total) +
                       " bytes) is larger than the limit of " + std::to_string(*asked.max_bytes) +
                       " bytes");
    }
    return std::nullopt;
}

// A 206 continues the stored file only when it starts where the stored bytes end, runs to
// the end of the file, and the file is the one the stored bytes came from.
BodyPlan plan_partial(const Expectation& asked, const AnswerHead& head) {
    if (!head.content_range || !head.content_range->first) {
        return refused(asked.offset == 0
                           ? give_up("a partial answer (206) to a request for the whole file")
                           : start_over("a partial answer (206) without Content-Range"));
    }
    const ContentRange& range = *head.content_range;
    if (asked.offset == 0) {
        return refused(give_up("the server sent " + span_text(range) +
                               " when the whole file was asked for"));
    }
    if (!range.total) {
        return refused(start_over("the server sent " + span_text(range)));
    }
    if (*range.first != asked.offset || *range.last + 1 != *range.total) {
        return refused(start_over("the server sent " + span_text(range) +
                                  ", not the rest from byte " + std::to_string(asked.offset)));
    }
    if (asked.total && *asked.total != *range.total) {
        return refused(start_over("the file is now " + std::to_string(*range.total) +
                                  " bytes, not " + std::to_string(*asked.total)));
    }
    if (!asked.validator.empty() && !head.validator.empty() && head.validator != asked.validator) {
        return refused(
            start_over("the file changed: " + head.validator + ", not " + asked.validator));
    }
    if (const auto too_large = beyond_cap(asked, range.total)) {
        return refused(*too_large);
    }
    return {BodyUse::append, range.total, std::nullopt};
}

// Any other success is the whole file, also in answer to a range request: a server that
// ignores ranges, or one whose file changed (If-Range).
BodyPlan plan_whole(const Expectation& asked, const AnswerHead& head) {
    if (asked.checking_end && !head.framed) {
        return refused(give_up("the server marks the end of the file neither with its length "
                               "nor by answering a range, so a cut connection cannot be told "
                               "from the end"));
    }
    if (const auto too_large = beyond_cap(asked, head.content_length)) {
        return refused(*too_large);
    }
    return {BodyUse::replace, head.content_length, std::nullopt};
}

// Range mode: only exactly the range asked for, of the file the caller's bytes came from,
// can go after them. Anything else is refused rather than started over: the file holds
// other bytes before the range.
BodyPlan plan_range(const Expectation& asked, const AnswerHead& head) {
    if (head.status != 206) {
        // It ignores ranges, or If-Range found the file changed.
        return refused(range_refused("the server answered with " + status_text(head.status) +
                                     " rather than " + wanted_text(asked)));
    }
    if (!head.content_range || !head.content_range->first) {
        return refused(range_refused("a partial answer (206) without Content-Range"));
    }
    const ContentRange& range = *head.content_range;
    if (*range.first != asked.offset || *range.last + 1 != *asked.end ||
        range.total != asked.total) {
        return refused(range_refused("the server sent " + span_text(range) + ", not " +
                                     wanted_text(asked) + " of " +
                                     (asked.total ? std::to_string(*asked.total)
                                                  : std::string("an unknown size"))));
    }
    if (!asked.validator.empty() && !head.validator.empty() && head.validator != asked.validator) {
        return refused(
            range_refused("the file changed: " + head.validator + ", not " + asked.validator));
    }
    if (const auto too_large = beyond_cap(asked, range.total)) {
        return refused(*too_large);
    }
    return {BodyUse::append, range.total, std::nullopt};
}

// 416: nothing lies at or beyond the offset.
Judgement judge_unsatisfiable(const Expectation& asked, const AnswerHead& head) {
    if (asked.end) {
        return range_refused("the server cannot send " + wanted_text(asked) + " (" +
                             status_text(head.status) + ")");
    }
    if (asked.offset == 0) {
        return give_up(status_text(head.status));
    }
    const bool size_fits = head.content_range && !head.content_range->first &&
                           head.content_range->total == asked.offset;
    if (size_fits && (asked.checking_end || asked.total == asked.offset)) {
        return {Verdict::done, {}};
    }
    return start_over("the server cannot continue the file at byte " +
                      std::to_string(asked.offset));
}

// The transfer ended without an error: is the body the whole file, or the whole range?
Judgement judge_ended(const Expectation& asked, const AnswerHead& head, const BodyPlan& plan,
                      std::uint64_t stored) {
    if (const std::optional<std::uint64_t> end = asked.end ? asked.end : plan.total) {
        if (stored < *end) {
            return {Verdict::retry, "the answer ended after " + std::to_string(stored) + " of " +
                                        std::to_string(*end) + " bytes"};
        }
        if (stored > *end) {
            return give_up("the server sent " + std::to_string(stored) + " bytes, more than the " +
                           std::to_string(*end) + " it announced");
        }
        return {Verdict::done, {}};
    }
    if (!head.framed) {
        return {Verdict::check_end, "the answer's end was only the connection's end"};
    }
    return {Verdict::done, {}};
}

}  // namespace

BodyPlan plan_body(const Expectation& asked, const AnswerHead& head) {
    if (head.status < 200 || head.status >= 300) {
        return {BodyUse::discard, std::nullopt, std::nullopt};
    }
    if (asked.end) {
        return plan_range(asked, head);
    }
    if (head.status == 206) {
        return plan_partial(asked, head);
    }
    return plan_whole(asked, head);
}

Judgement judge(const Expectation& asked, const Attempt& attempt) {
    if (attempt.refusal) {
        return *attempt.refusal;
    }
    // Whatever broke off after the last byte of the range did not cost any of it.
    if (asked.end && attempt.plan && attempt.plan->use == BodyUse::append &&
        attempt.stored == *asked.end) {
        return {Verdict::done, {}};
    }
    const long status = attempt.head ? attempt.head->status : 0;
    if (status == 416) {
        return judge_unsatisfiable(asked, *attempt.head);
    }
    // An error status wins over libcurl's code, which may only echo it.
    if (status >= 400) {
        return {is_transient_status(status) ? retry_verdict(attempt) : Verdict::give_up,
                status_text(status)};
    }
    if (attempt.stalled) {
        return {Verdict::retry_stalled, attempt.error};
    }
    if (attempt.code != CURLE_OK) {
        return {is_transient_error(attempt.code) ? Verdict::retry : Verdict::give_up,
                attempt.error};
    }
    if (!attempt.plan || attempt.plan->use == BodyUse::discard) {
        // A redirect that was not followed, a status of the 1xx or 3xx kind as the last word.
        return give_up(status_text(status));
    }
    return judge_ended(asked, *attempt.head, *attempt.plan, attempt.stored);
}

bool is_transient_status(long status) {
    return status == 408 || status == 429 || (status >= 500 && status < 600);
}

bool is_transient_error(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:  // also the low-speed limit
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2_STREAM:  // a stream reset over HTTP/2
        return true;
    default:
        return false;
    }
}
