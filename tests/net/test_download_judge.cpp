// The download's decisions on tables, without a server.

#include "judge_table.h"
#include "support/case_name.h"
#include "updater/net/download_headers.h"
#include "updater/net/download_judge.h"
#include "updater/net/download_proxy.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

using namespace judge_table;

namespace {

// Decides, without any network, what a download should make of an answer. Tables of cases feed the
// decision code: Content-Range texts go to the parser, and pairs of request and answer go first to
// plan_body, which chooses what happens to the body, and then to judge, which gives the verdict.
// The plan is made from the request and the answer's head alone, while the verdict also weighs
// libcurl's result code, the stall flag and the bytes stored. Plain tests at the end cover a
// storing failure, the collecting of header lines and the reading of libcurl's proxy note.
struct RangeCase {
    std::string name;
    std::string header;
    std::optional<ContentRange> parsed;
};

// GoogleTest prints a parameter through this operator, so a failing case shows its name instead of
// a dump of its bytes.
std::ostream& operator<<(std::ostream& out, const RangeCase& c) { return out << c.name; }

class ContentRangeParsing : public testing::TestWithParam<RangeCase> {};

// Compares the parts as optionals: an unknown part equals only another unknown one, so a missing
// total is not mistaken for a total of 0.
bool same(const ContentRange& a, const ContentRange& b) {
    return a.first == b.first && a.last == b.last && a.total == b.total;
}

}  // namespace

TEST_P(ContentRangeParsing, ReadsTheSpanAndTheTotal) {
    const RangeCase& c = GetParam();
    const auto parsed = parse_content_range(c.header);
    // Must be an ASSERT: it ends the test when only one side has a value, so that the comparison
    // below can dereference both after checking just one.
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.header;
    if (parsed) {
        EXPECT_TRUE(same(*parsed, *c.parsed)) << c.header;
    }
}

// The last position is inclusive. Of 1000 bytes the final one is number 999, so 999-999/1000 is a
// span of one byte, while 0-1000/1000 reaches past the end and is rejected. A star may replace the
// span or the total, but not both, since nothing would be learned. An expected std::nullopt means
// the header must be rejected as a whole, not read in part.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentRangeParsing,
    testing::Values(RangeCase{"span_and_total", "bytes 0-99/1000", Range{0, 99, 1000}},
                    RangeCase{"last_byte", "bytes 999-999/1000", Range{999, 999, 1000}},
                    RangeCase{"unknown_total", "bytes 5-9/*", Range{5, 9, std::nullopt}},
                    RangeCase{"unsatisfied", "bytes */1000",
                              Range{std::nullopt, std::nullopt, 1000}},
                    RangeCase{"last_before_first", "bytes 9-5/1000", std::nullopt},
                    RangeCase{"last_beyond_total", "bytes 0-1000/1000", std::nullopt},
                    RangeCase{"nothing_known", "bytes */*", std::nullopt},
                    RangeCase{"other_unit", "items 0-9/10", std::nullopt},
                    RangeCase{"no_slash", "bytes 0-9", std::nullopt},
                    RangeCase{"not_a_number", "bytes a-9/10", std::nullopt},
                    RangeCase{"negative", "bytes -1-9/10", std::nullopt}), CaseName());

// Fills an Attempt by hand with what a transfer would leave behind, then compares the plan, the
// verdict and the reason with the table row.
TEST_P(Judging, DecidesFromWhatWasAskedAndWhatCameBack) {
    const JudgeCase& c = GetParam();
    Attempt attempt;
    attempt.code = c.code;
    attempt.head = c.head;
    attempt.stalled = c.stalled;
    // A fixed text, so that rows can tell a reason taken from libcurl from one that the judge
    // words itself, such as an HTTP status.
    attempt.error = "libcurl's explanation";
    // Without a head no answer arrived, so there is no plan to make. The body use written in such
    // rows is not compared with anything.
    if (c.head) {
        attempt.plan = plan_body(c.asked, *c.head);
        EXPECT_EQ(attempt.plan->use, c.use);
        // A refusal found while planning has to be handed on in the attempt, just as a failure to
        // store the body would be.
        if (attempt.plan->use == BodyUse::refuse) {
            attempt.refusal = attempt.plan->refusal;
        }
        // Rows give the bytes of this answer alone, but stored counts the file from its start.
        // Appending 600 bytes at offset 400 makes 1000; a body that replaces the file counts from
        // 0.
        attempt.stored = (attempt.plan->use == BodyUse::append ? c.asked.offset : 0) + c.body;
    }

    const Judgement judgement = judge(c.asked, attempt);

    EXPECT_EQ(judgement.verdict, c.verdict) << judgement.reason;
    // A substring is enough, so a row names just the words that matter and the rest of the message
    // may change freely.
    EXPECT_PRED_FORMAT2(testing::IsSubstring, c.reason, judgement.reason);
}

// A clean libcurl result does not prove a whole file: 400 bytes of an announced 1000 are retried
// even with CURLE_OK. With neither a length nor chunks, 400 bytes could be everything or a cut, so
// the verdict is check_end rather than done. The cap is inclusive: 1000 announced bytes pass a cap
// of 1000 and are refused at 999.
INSTANTIATE_TEST_SUITE_P(
    WholeFile, Judging,
    testing::Values(
        JudgeCase{"complete", whole(), answer(200, 1000), CURLE_OK, 1000},
        JudgeCase{"chunked_without_length", whole(), answer(200), CURLE_OK, 1000},
        JudgeCase{"empty", whole(), answer(200, 0), CURLE_OK, 0},
        JudgeCase{"other_success", whole(), answer(203, 10), CURLE_OK, 10},
        JudgeCase{"shorter_than_its_length", whole(), answer(200, 1000), CURLE_OK, 400,
                  Verdict::retry, BodyUse::replace, "ended after 400 of 1000 bytes"},
        JudgeCase{"cut_connection", whole(), answer(200, 1000), CURLE_PARTIAL_FILE, 400,
                  Verdict::retry, BodyUse::replace, "libcurl's explanation"},
        JudgeCase{"without_length_or_chunks", whole(), unframed(answer(200)), CURLE_OK, 400,
                  Verdict::check_end, BodyUse::replace},
        // A 206 is only ever the answer to a range request.
        JudgeCase{"partial_answer", whole(), answer(206, 100, Range{0, 99, 1000}), CURLE_OK, 100,
                  Verdict::give_up, BodyUse::refuse, "sent bytes 0-99 of 1000 when the whole"},
        JudgeCase{"partial_answer_without_range", whole(), answer(206, 100), CURLE_OK, 100,
                  Verdict::give_up, BodyUse::refuse, "partial answer"},
        JudgeCase{"announced_beyond_the_cap", capped(whole(), 999), answer(200, 1000), CURLE_OK,
                  0, Verdict::give_up, BodyUse::refuse, "larger than the limit of 999 bytes"},
        JudgeCase{"announced_at_the_cap", capped(whole(), 1000), answer(200, 1000), CURLE_OK,
                  1000}), CaseName());

// The body of an error answer is not the file, so it is discarded whatever the verdict. Statuses
// that may pass with time (408, 429, 500, 503) are retried; 302, 403, 404 and 416 to a whole
// request would come back the same and end the download.
INSTANTIATE_TEST_SUITE_P(
    Statuses, Judging,
    testing::Values(
        JudgeCase{"not_found", whole(), answer(404), CURLE_OK, 0, Verdict::give_up,
                  BodyUse::discard, "HTTP status 404"},
        JudgeCase{"forbidden", whole(), answer(403), CURLE_OK, 0, Verdict::give_up,
                  BodyUse::discard, "HTTP status 403"},
        JudgeCase{"timeout_status", whole(), answer(408), CURLE_OK, 0, Verdict::retry,
                  BodyUse::discard, "HTTP status 408"},
        JudgeCase{"too_many_requests", whole(), answer(429), CURLE_OK, 0, Verdict::retry,
                  BodyUse::discard, "HTTP status 429"},
        JudgeCase{"server_error", whole(), answer(500), CURLE_OK, 0, Verdict::retry,
                  BodyUse::discard, "HTTP status 500"},
        // Cut short by the error page's cap: the status still decides.
        JudgeCase{"server_error_page_cut", whole(), answer(503), CURLE_WRITE_ERROR, 0,
                  Verdict::retry, BodyUse::discard, "HTTP status 503"},
        JudgeCase{"not_found_page_cut", whole(), answer(404), CURLE_WRITE_ERROR, 0,
                  Verdict::give_up, BodyUse::discard, "HTTP status 404"},
        JudgeCase{"redirect_not_followed", whole(), answer(302), CURLE_OK, 0, Verdict::give_up,
                  BodyUse::discard, "HTTP status 302"},
        JudgeCase{"unsatisfiable_whole_request", whole(), answer(416), CURLE_OK, 0,
                  Verdict::give_up, BodyUse::discard, "HTTP status 416"}), CaseName());

// With no answer at all, failures that may pass are retried, while a bad certificate, an unknown
// host or an unsupported protocol ends the download. The final true in a row is the stall flag:
// CURLE_OPERATION_TIMEDOUT gives a plain retry without it and retry_stalled with it, which lets
// the caller count stalls separately. A status that is final still wins over a stall: a stalled
// 404 gives up, a stalled 503 is retried as a stall.
INSTANTIATE_TEST_SUITE_P(
    Transfers, Judging,
    testing::Values(
        JudgeCase{"refused_connection", whole(), std::nullopt, CURLE_COULDNT_CONNECT, 0,
                  Verdict::retry, BodyUse::replace, "libcurl's explanation"},
        JudgeCase{"connecting_timed_out", whole(), std::nullopt, CURLE_OPERATION_TIMEDOUT, 0,
                  Verdict::retry, BodyUse::replace, "libcurl's explanation"},
        JudgeCase{"below_the_low_speed_limit", whole(), answer(200, 1000),
                  CURLE_OPERATION_TIMEDOUT, 10, Verdict::retry_stalled, BodyUse::replace,
                  "libcurl's explanation", true},
        JudgeCase{"nothing_came", whole(), std::nullopt, CURLE_GOT_NOTHING, 0, Verdict::retry},
        JudgeCase{"receive_error", whole(), answer(200, 1000), CURLE_RECV_ERROR, 10,
                  Verdict::retry},
        JudgeCase{"stalled", whole(), answer(200, 1000), CURLE_ABORTED_BY_CALLBACK, 10,
                  Verdict::retry_stalled, BodyUse::replace, "libcurl's explanation", true},
        JudgeCase{"error_page_stalled", whole(), answer(503), CURLE_ABORTED_BY_CALLBACK, 0,
                  Verdict::retry_stalled, BodyUse::discard, "HTTP status 503", true},
        JudgeCase{"refused_page_stalled", whole(), answer(404), CURLE_ABORTED_BY_CALLBACK, 0,
                  Verdict::give_up, BodyUse::discard, "HTTP status 404", true},
        JudgeCase{"untrusted_certificate", whole(), std::nullopt, CURLE_PEER_FAILED_VERIFICATION,
                  0, Verdict::give_up, BodyUse::replace, "libcurl's explanation"},
        JudgeCase{"unknown_host", whole(), std::nullopt, CURLE_COULDNT_RESOLVE_HOST, 0,
                  Verdict::give_up},
        JudgeCase{"plain_http", whole(), std::nullopt, CURLE_UNSUPPORTED_PROTOCOL, 0,
                  Verdict::give_up}), CaseName());

// A 206 may be appended only if it continues the stored bytes exactly and runs to the file's end.
// From offset 400 of 1000 that is 400-999: starting at 500 would leave a hole of 100 bytes, and
// stopping at 799 would lack the last 200. A mismatch starts over, because asking again for the
// same rest could not mend it. The cap applies to the whole file, so a rest of 600 bytes is
// refused at a cap of 999 when the total is 1000. A 416 means done only when its total equals the
// offset.
INSTANTIATE_TEST_SUITE_P(
    AfterARangeRequest, Judging,
    testing::Values(
        JudgeCase{"rest_of_the_file", rest_from(400), answer(206, 600, Range{400, 999, 1000}),
                  CURLE_OK, 600, Verdict::done, BodyUse::append},
        JudgeCase{"rest_without_a_known_total", rest_from(400, std::nullopt),
                  answer(206, 600, Range{400, 999, 1000}), CURLE_OK, 600, Verdict::done,
                  BodyUse::append},
        JudgeCase{"rest_cut_again", rest_from(400), answer(206, 600, Range{400, 999, 1000}),
                  CURLE_PARTIAL_FILE, 100, Verdict::retry, BodyUse::append},
        JudgeCase{"from_the_start", rest_from(400), answer(206, 400, Range{0, 399, 1000}), CURLE_OK,
                  0, Verdict::start_over, BodyUse::refuse, "not the rest from byte 400"},
        JudgeCase{"short_of_the_end", rest_from(400), answer(206, 400, Range{400, 799, 1000}),
                  CURLE_OK, 0, Verdict::start_over, BodyUse::refuse, "not the rest"},
        JudgeCase{"beyond_the_offset", rest_from(400), answer(206, 500, Range{500, 999, 1000}),
                  CURLE_OK, 0, Verdict::start_over, BodyUse::refuse, "not the rest"},
        JudgeCase{"size_changed", rest_from(400, 1000, ""),
                  answer(206, 800, Range{400, 1199, 1200}, ""), CURLE_OK, 0, Verdict::start_over,
                  BodyUse::refuse, "now 1200 bytes, not 1000"},
        JudgeCase{"validator_changed", rest_from(400),
                  answer(206, 600, Range{400, 999, 1000}, "\"v2\""), CURLE_OK, 0,
                  Verdict::start_over, BodyUse::refuse, "the file changed"},
        JudgeCase{"unknown_total", rest_from(400), answer(206, 600, Range{400, 999, std::nullopt}),
                  CURLE_OK, 0, Verdict::start_over, BodyUse::refuse},
        JudgeCase{"without_content_range", rest_from(400), answer(206, 600), CURLE_OK, 0,
                  Verdict::start_over, BodyUse::refuse, "without Content-Range"},
        JudgeCase{"beyond_the_cap", capped(rest_from(400), 999),
                  answer(206, 600, Range{400, 999, 1000}), CURLE_OK, 0, Verdict::give_up,
                  BodyUse::refuse, "larger than the limit"},
        // The server ignores ranges, or If-Range found the file changed: the whole new file.
        JudgeCase{"whole_file_instead", rest_from(400), answer(200, 1200, std::nullopt, "\"v2\""),
                  CURLE_OK, 1200, Verdict::done, BodyUse::replace},
        // 416: nothing lies at the offset.
        JudgeCase{"unsatisfiable_file_shrank", rest_from(400),
                  answer(416, std::nullopt, Range{std::nullopt, std::nullopt, 11}), CURLE_OK, 0,
                  Verdict::start_over, BodyUse::discard, "cannot continue the file at byte 400"},
        JudgeCase{"unsatisfiable_at_the_known_end", rest_from(1000),
                  answer(416, std::nullopt, Range{std::nullopt, std::nullopt, 1000}), CURLE_OK, 0,
                  Verdict::done, BodyUse::discard},
        JudgeCase{"unsatisfiable_without_content_range", rest_from(1000), answer(416), CURLE_OK, 0,
                  Verdict::start_over, BodyUse::discard}), CaseName());

// These requests follow a check_end verdict: they ask for the bytes after the stored ones to learn
// whether there are more. A 416 whose total equals the offset confirms the end; a total of 1200
// against 1000 stored bytes means another file. The 206 that follows on needs no length of its
// own, since its Content-Range shows that 400 + 600 bytes reach the total. A second whole answer
// with an unmarked end gives up instead of checking again, which would otherwise go round without
// end.
INSTANTIATE_TEST_SUITE_P(
    CheckingAnEnd, Judging,
    testing::Values(JudgeCase{"nothing_more", checking_end_at(1000),
                              answer(416, std::nullopt, Range{std::nullopt, std::nullopt, 1000}),
                              CURLE_OK, 0, Verdict::done, BodyUse::discard},
                    JudgeCase{"more_follows", checking_end_at(400),
                              unframed(answer(206, std::nullopt, Range{400, 999, 1000})), CURLE_OK,
                              600, Verdict::done, BodyUse::append},
                    JudgeCase{"another_size", checking_end_at(1000),
                              answer(416, std::nullopt, Range{std::nullopt, std::nullopt, 1200}),
                              CURLE_OK, 0, Verdict::start_over, BodyUse::discard},
                    JudgeCase{"whole_file_with_a_length", checking_end_at(400), answer(200, 1000),
                              CURLE_OK, 1000, Verdict::done, BodyUse::replace},
                    JudgeCase{"whole_file_without_length_again", checking_end_at(1000),
                              unframed(answer(200)), CURLE_OK, 0, Verdict::give_up, BodyUse::refuse,
                              "cannot be told from the end"}), CaseName());

// The plan here accepts the body; the refusal is set afterwards, as when storing fails midway. It
// must come back with its verdict and text unchanged, not be replaced by a retry for the write
// error that libcurl reports as a consequence.
TEST(Judging, AStoringFailureIsTheJudgement) {
    Attempt attempt;
    attempt.code = CURLE_WRITE_ERROR;
    attempt.head = answer(200, 1000);
    attempt.plan = plan_body(whole(), *attempt.head);
    attempt.refusal = Judgement{Verdict::give_up, "stopped to keep 64.0 MiB free"};

    const Judgement judgement = judge(whole(), attempt);

    EXPECT_EQ(judgement.verdict, Verdict::give_up);
    EXPECT_EQ(judgement.reason, "stopped to keep 64.0 MiB free");
}

// Header lines of a whole redirect chain arrive in one stream, so a new status line has to drop
// what earlier answers said. The lines also vary the case of names and the space after the colon,
// both of which HTTP allows.
TEST(AnswerHeaders, KeepsWhatTheLastAnswerSaid) {
    AnswerHeaders headers;
    // A redirect came first; its headers do not count.
    for (const char* line :
         {"HTTP/1.1 302 Found\r\n", "Content-Length: 5\r\n", "ETag: \"old\"\r\n", "\r\n",
          "HTTP/1.1 206 Partial Content\r\n", "content-range: bytes 400-999/1000\r\n",
          "Content-Length:600\r\n", "ETag: W/\"weak\"\r\n",
          "Last-Modified: Mon, 01 Jan 2024 00:01:00 GMT\r\n", "\r\n"}) {
        // Lines are passed with their line ending, the way libcurl hands them to a header
        // callback.
        headers.take(line);
    }

    const AnswerHead head = headers.head(206, false);

    EXPECT_EQ(head.status, 206);
    // The redirect's length of 5 must be gone; 600 matches the span 400-999.
    EXPECT_EQ(head.content_length, 600U);
    ASSERT_TRUE(head.content_range);
    EXPECT_EQ(head.content_range->first, 400U);
    EXPECT_EQ(head.content_range->total, 1000U);
    // Framed because of the Content-Length: the answer is not chunked, and the false passed above
    // rules out framing by the protocol.
    EXPECT_TRUE(head.framed);
    // The date stands in for the weak ETag. The redirect's strong "old" must not be used either,
    // as it describes another answer.
    EXPECT_EQ(head.validator, "Mon, 01 Jan 2024 00:01:00 GMT") << "a weak ETag cannot be used";
}

// The end of a body is marked by a length, by chunks or by the protocol itself. This flag
// separates done from check_end when a transfer finishes without an error.
TEST(AnswerHeaders, TellsWhetherTheBodysEndIsMarked) {
    AnswerHeaders chunked;
    chunked.take("HTTP/1.1 200 OK\r\n");
    // Chunked counts as one entry of a list of codings and in any letter case, so comparing the
    // whole value with "chunked" would miss it.
    chunked.take("Transfer-Encoding: gzip, Chunked\r\n");
    chunked.take("ETag: \"v1\"\r\n");
    EXPECT_TRUE(chunked.head(200, false).framed);
    EXPECT_EQ(chunked.head(200, false).validator, "\"v1\"");

    AnswerHeaders unmarked;
    unmarked.take("HTTP/1.1 200 OK\r\n");
    EXPECT_FALSE(unmarked.head(200, false).framed);
    EXPECT_TRUE(unmarked.head(200, true).framed) << "HTTP/2 frames every body";
    // With neither an ETag nor a Last-Modified the validator is empty rather than an error.
    EXPECT_EQ(unmarked.head(200, false).validator, "");
}

// The proxy is read from the wording of libcurl's verbose output, so the expected text has to
// follow that wording, including the quotes around the address.
TEST(ProxyNote, NamesTheVariableAndTheAddressLibcurlUses) {
    const auto proxy =
        proxy_in_curl_note("Uses proxy env variable https_proxy == 'http://p:3128'\n");
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->variable, "https_proxy");
    EXPECT_EQ(proxy->address, "http://p:3128");
    EXPECT_EQ(describe(*proxy), "through the proxy http://p:3128 (from https_proxy)");

    // Other notes pass through the same function and must yield nothing. A proxy note without
    // quotes also yields nothing, rather than an address whose end is guessed.
    EXPECT_FALSE(proxy_in_curl_note("Connected to p (10.0.0.1) port 3128\n"));
    EXPECT_FALSE(proxy_in_curl_note("Uses proxy env variable https_proxy == unquoted\n"));
}
