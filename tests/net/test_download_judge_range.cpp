// The judge's decisions in range mode, and the Range header, on tables.

#include "judge_table.h"
#include "support/case_name.h"
#include "updater/net/download_curl_setup.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace judge_table;

// Only exactly the range asked for, of the same file, goes after the bytes the file holds;
// anything else is refused and never started over.
INSTANTIATE_TEST_SUITE_P(
    AskingForARange, Judging,
    testing::Values(
        JudgeCase{"the_range", range_of(400, 800), answer(206, 400, Range{400, 799, 1000}),
                  CURLE_OK, 400, Verdict::done, BodyUse::append},
        JudgeCase{"from_the_files_start", range_of(0, 400), answer(206, 400, Range{0, 399, 1000}),
                  CURLE_OK, 400, Verdict::done, BodyUse::append},
        JudgeCase{"to_the_files_end", range_of(400, 1000),
                  answer(206, 600, Range{400, 999, 1000}), CURLE_OK, 600, Verdict::done,
                  BodyUse::append},
        JudgeCase{"the_rest_of_the_range", range_of(500, 800),
                  answer(206, 300, Range{500, 799, 1000}), CURLE_OK, 300, Verdict::done,
                  BodyUse::append},
        JudgeCase{"no_validator_known", range_of(400, 800, ""),
                  answer(206, 400, Range{400, 799, 1000}), CURLE_OK, 400, Verdict::done,
                  BodyUse::append},
        JudgeCase{"answer_without_validator", range_of(400, 800),
                  answer(206, 400, Range{400, 799, 1000}, ""), CURLE_OK, 400, Verdict::done,
                  BodyUse::append},
        JudgeCase{"cut", range_of(400, 800), answer(206, 400, Range{400, 799, 1000}),
                  CURLE_PARTIAL_FILE, 100, Verdict::retry, BodyUse::append,
                  "libcurl's explanation"},
        JudgeCase{"ended_short", range_of(400, 800), answer(206, 400, Range{400, 799, 1000}),
                  CURLE_OK, 100, Verdict::retry, BodyUse::append, "ended after 500 of 800 bytes"},
        JudgeCase{"cut_after_its_last_byte", range_of(400, 800),
                  answer(206, 400, Range{400, 799, 1000}), CURLE_PARTIAL_FILE, 400,
                  Verdict::done, BodyUse::append},
        // The server ignores ranges, or If-Range found the file changed.
        JudgeCase{"whole_file", range_of(400, 800), answer(200, 1000), CURLE_OK, 0,
                  Verdict::range_refused, BodyUse::refuse,
                  "HTTP status 200 rather than bytes 400-799"},
        JudgeCase{"whole_changed_file", range_of(400, 800),
                  answer(200, 1200, std::nullopt, "\"v2\""), CURLE_OK, 0,
                  Verdict::range_refused, BodyUse::refuse, "HTTP status 200"},
        JudgeCase{"other_success", range_of(400, 800), answer(204, 0), CURLE_OK, 0,
                  Verdict::range_refused, BodyUse::refuse, "HTTP status 204"},
        JudgeCase{"the_rest_of_the_file", range_of(400, 800),
                  answer(206, 600, Range{400, 999, 1000}), CURLE_OK, 0, Verdict::range_refused,
                  BodyUse::refuse, "sent bytes 400-999 of 1000, not bytes 400-799 of 1000"},
        JudgeCase{"short_of_the_end", range_of(400, 800),
                  answer(206, 200, Range{400, 599, 1000}), CURLE_OK, 0, Verdict::range_refused,
                  BodyUse::refuse, "sent bytes 400-599 of 1000"},
        JudgeCase{"from_the_start", range_of(400, 800), answer(206, 800, Range{0, 799, 1000}),
                  CURLE_OK, 0, Verdict::range_refused, BodyUse::refuse, "sent bytes 0-799"},
        JudgeCase{"beyond_the_offset", range_of(400, 800),
                  answer(206, 300, Range{500, 799, 1000}), CURLE_OK, 0, Verdict::range_refused,
                  BodyUse::refuse, "sent bytes 500-799"},
        JudgeCase{"other_total", range_of(400, 800), answer(206, 400, Range{400, 799, 1200}),
                  CURLE_OK, 0, Verdict::range_refused, BodyUse::refuse,
                  "sent bytes 400-799 of 1200, not bytes 400-799 of 1000"},
        JudgeCase{"unknown_total", range_of(400, 800),
                  answer(206, 400, Range{400, 799, std::nullopt}), CURLE_OK, 0,
                  Verdict::range_refused, BodyUse::refuse, "of an unknown size"},
        JudgeCase{"validator_changed", range_of(400, 800),
                  answer(206, 400, Range{400, 799, 1000}, "\"v2\""), CURLE_OK, 0,
                  Verdict::range_refused, BodyUse::refuse, "the file changed"},
        JudgeCase{"without_content_range", range_of(400, 800), answer(206, 400), CURLE_OK, 0,
                  Verdict::range_refused, BodyUse::refuse, "without Content-Range"},
        JudgeCase{"unsatisfiable", range_of(400, 800),
                  answer(416, std::nullopt, Range{std::nullopt, std::nullopt, 300}), CURLE_OK, 0,
                  Verdict::range_refused, BodyUse::discard, "cannot send bytes 400-799"},
        JudgeCase{"server_error", range_of(400, 800), answer(503), CURLE_OK, 0, Verdict::retry,
                  BodyUse::discard, "HTTP status 503"},
        JudgeCase{"not_found", range_of(400, 800), answer(404), CURLE_OK, 0, Verdict::give_up,
                  BodyUse::discard, "HTTP status 404"},
        JudgeCase{"no_connection", range_of(400, 800), std::nullopt, CURLE_COULDNT_CONNECT, 0,
                  Verdict::retry, BodyUse::replace, "libcurl's explanation"},
        JudgeCase{"beyond_the_cap", capped(range_of(400, 800), 999),
                  answer(206, 400, Range{400, 799, 1000}), CURLE_OK, 0, Verdict::give_up,
                  BodyUse::refuse, "larger than the limit of 999 bytes"}), CaseName());

namespace {

// One row of the table: what a request asks for and the text range_header_value must make of it.
// It is an aggregate, so the rows below fill it by position and the order of the fields matters.
struct RangeHeaderCase {
    std::string name;
    // range_of() also builds the requests in the judge's table above, so the header sent and the
    // verdict on its answer are tested from the same description.
    Expectation asked;
    // The value without its unit: over the wire, 400-799 goes as bytes=400-799. Empty stands for a
    // request without a Range header.
    std::string value;
};

// GoogleTest prints a failing parameter with this operator and finds it through the argument's
// namespace, so it has to stay in the same one as RangeHeaderCase. Without it the message would
// show the object's raw bytes instead of the case's name.
std::ostream& operator<<(std::ostream& out, const RangeHeaderCase& c) { return out << c.name; }

// Needs no set-up, as the function under test is called with nothing but the row. TEST_P tests are
// registered under the instantiation's prefix, as Table/RangeHeader, so the plain TEST further
// down can use the suite name RangeHeader too without mixing two fixtures in one suite.
class RangeHeader : public testing::TestWithParam<RangeHeaderCase> {};

}  // namespace

TEST_P(RangeHeader, NamesWhatIsWanted) {
    EXPECT_EQ(range_header_value(GetParam().asked), GetParam().value);
}

// An Expectation's end is exclusive while the header names the last byte, so one is taken off:
// range_of(400, 800) becomes 400-799, which is 400 bytes. range_of(999, 1000) is the smallest
// case, where first and last byte are the same. rest_from(400) has no end, so the text stops after
// the dash. A range from offset 0 still needs a header, 0-399, whereas the whole file needs none.
INSTANTIATE_TEST_SUITE_P(
    Table, RangeHeader,
    testing::Values(RangeHeaderCase{"whole_file", whole(), ""},
                    RangeHeaderCase{"rest_of_the_file", rest_from(400), "400-"},
                    RangeHeaderCase{"range", range_of(400, 800), "400-799"},
                    RangeHeaderCase{"range_from_the_start", range_of(0, 400), "0-399"},
                    RangeHeaderCase{"one_byte", range_of(999, 1000), "999-999"}), CaseName());

// With start and end both 400 the subtraction would give 400-399, whose last byte lies before its
// first. HTTP has no byte range of zero length, and a server may ignore such a header and send the
// whole file, so the mistake must surface before a request is made.
TEST(RangeHeader, AnEmptyRangeIsNotAsked) {
    EXPECT_THROW(range_header_value(range_of(400, 400)), TransferSetupError);
}

