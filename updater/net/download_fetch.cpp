/*
 * Runs requests until the judge calls the download done or a failure ends it. Each pass sends what
 * is asked for, has the outcome judged, and then returns, throws or works out the next request
 * from what is already stored. The retry policy decides whether a failed attempt may be followed
 * by another.
 */
#include "download_fetch.h"

#include "download_range.h"
#include "download_retry.h"

namespace {

// The prefixes are added from the inside out, so a full text reads: redirect target, then proxy,
// then reason.
std::string describe(const TransferOutcome& outcome, const Judgement& judgement) {
    std::string text = judgement.reason;
    if (outcome.proxy) {
        text = describe(*outcome.proxy) + ": " + text;
    }
    if (!outcome.redirected_to.empty()) {
        text = "redirected to " + outcome.redirected_to + ": " + text;
    }
    return text;
}

// What the next request asks for, after an attempt that stored what it could.
Expectation next_request(Expectation asked, const Attempt& attempt) {
    // A replacing answer carries the file from its start, so its size and validator displace the
    // ones known before. With neither replace nor append, as after an error page, both stay as
    // they were.
    if (attempt.plan && attempt.plan->use == BodyUse::replace) {
        asked.total = attempt.plan->total;
        asked.validator = attempt.head->validator;
    } else if (attempt.plan && attempt.plan->use == BodyUse::append) {
        asked.total = attempt.plan->total;
        // The rest of a range asked for without a validator must come from the same file
        // as its first bytes.
        if (asked.end && asked.validator.empty()) {
            asked.validator = attempt.head->validator;
        }
    }
    // When an attempt breaks off with 400 bytes stored, the next request starts at byte 400. The
    // end is left alone, so a range still stops where it did.
    asked.offset = attempt.stored;
    asked.checking_end = false;
    return asked;
}

std::string failure_text(const std::string& what, const std::string& reason) {
    return "cannot download " + what + ": " + reason;
}

}  // namespace

void fail_download(const std::string& what, const std::string& reason) {
    throw DownloadError(failure_text(what, reason));
}

std::string fetch(Transfer& transfer, AtomicFile& file, const std::string& what,
                  const DownloadOptions& options, const Expectation& first) {
    RetryPolicy policy(options.limits.retry_delays, options.stall_allowance);
    Expectation asked = first;
    while (true) {
        const TransferOutcome outcome = transfer.run(asked);
        const Judgement judgement = judge(asked, outcome.attempt);
        // Inside this switch, continue sends the next request, while break leaves the switch and
        // reaches fail_download() below.
        switch (judgement.verdict) {
        case Verdict::done:
            return outcome.attempt.head ? outcome.attempt.head->validator : std::string();
        case Verdict::check_end:
            asked = next_request(asked, outcome.attempt);
            // Set after next_request(), which clears it. This step does not consult the retry
            // policy, so it uses up no retry.
            asked.checking_end = true;
            continue;
        case Verdict::retry:
            if (policy.wait_for_retry()) {
                asked = next_request(asked, outcome.attempt);
                continue;
            }
            break;
        case Verdict::retry_stalled:
            // Stalls are asked about separately from other transient failures, and a refusal
            // throws its own type so that callers can tell the two apart.
            if (policy.wait_for_retry_after_stall()) {
                asked = next_request(asked, outcome.attempt);
                continue;
            }
            throw DownloadStalled(failure_text(what, describe(outcome, judgement)));
        case Verdict::start_over:
            if (policy.may_start_over()) {
                // The stored bytes are dropped and the observer is told, so it does not count them
                // twice. Going back to the first request also forgets the size and validator
                // learned since.
                file.restart();
                if (options.observer != nullptr) {
                    options.observer->restarted();
                }
                asked = first;
                continue;
            }
            break;
        case Verdict::range_refused:
            throw RangeRefused(failure_text(what, describe(outcome, judgement)));
        case Verdict::give_up:
            break;
        }
        fail_download(what, describe(outcome, judgement));
    }
}
