// A resumed download is the file the first answer began: a republished file, a partial
// answer that does not fit, or a body that ends early never passes as complete.

#include "download_test.h"
#include "support/case_name.h"

using namespace std::chrono_literals;

namespace {

const std::string first_version(1000, 'A');
const std::string second_version(1200, 'B');

// The validators of the first put() of a path.
const std::string first_etag = "\"v1\"";
const std::string first_date = "Mon, 01 Jan 2024 00:01:00 GMT";

struct RepublishCase {
    std::string name;
    UpdateServer::Validators validators;
    bool server_ignores_if_range;
    Names if_ranges;  // the If-Range header of each request
    Names ranges;     // the Range header of each request
};

std::ostream& operator<<(std::ostream& out, const RepublishCase& c) { return out << c.name; }

using Etag = UpdateServer::Validators::Etag;
const Names resumed_once = {"", "bytes=400-"};
const Names started_over = {"", "bytes=400-", ""};

class Republished : public DownloadTest, public testing::WithParamInterface<RepublishCase> {};

}  // namespace

TEST_P(Republished, DuringADownloadGivesTheNewFileWhole) {
    const RepublishCase& c = GetParam();
    server.put("update.zip", first_version);
    server.validators("update.zip", c.validators);
    server.ignore_if_range(c.server_ignores_if_range);
    server.drop_after("update.zip", 400);
    server.republish_on_drop("update.zip", second_version);

    fetch("update.zip");

    EXPECT_EQ(read_file(folder / "update.zip"), second_version);
    EXPECT_EQ(server.request_headers("update.zip", "If-Range"), c.if_ranges);
    EXPECT_EQ(server.range_headers("update.zip"), c.ranges);
}

INSTANTIATE_TEST_SUITE_P(
    Validators, Republished,
    testing::Values(
        // The server sees the changed ETag and sends the new file with 200.
        RepublishCase{"strong_etag", {Etag::strong, true}, false, {"", first_etag},
                      resumed_once},
        // A weak ETag cannot stand in If-Range; the date can.
        RepublishCase{"weak_etag_uses_the_date", {Etag::weak, true}, false, {"", first_date},
                      resumed_once},
        RepublishCase{"date_only", {Etag::none, true}, false, {"", first_date}, resumed_once},
        // Without If-Range the server continues the new file; its other size shows.
        RepublishCase{"no_validator_size_changed", {Etag::none, false}, false, {"", "", ""},
                      started_over},
        RepublishCase{"if_range_ignored_size_changed", {Etag::strong, true}, true,
                      {"", first_etag, ""}, started_over}),
    CaseName());

TEST_F(DownloadTest, AResumeSendsTheFirstAnswersValidatorAndContinuesTheSameFile) {
    const std::string content = random_bytes(300'000);
    server.put("update.zip", content);
    server.drop_after("update.zip", 100'000);

    fetch("update.zip");

    EXPECT_EQ(read_file(folder / "update.zip"), content);
    EXPECT_EQ(server.request_headers("update.zip", "If-Range"), (Names{"", first_etag}));
}

TEST_F(DownloadTest, APartialAnswerToAPlainRequestIsRefused) {
    server.put("update.zip", first_version);
    server.wrong_range("update.zip", 0, 99);

    EXPECT_PRED_FORMAT2(testing::IsSubstring, "sent bytes 0-99 of 1000", failure("update.zip"));

    EXPECT_EQ(entries(folder.path()), Names{});
}

namespace {

struct WrongRangeCase {
    std::string name;
    std::size_t first;
    std::size_t last;
};

std::ostream& operator<<(std::ostream& out, const WrongRangeCase& c) { return out << c.name; }

class ResumeAnsweredWrongly : public DownloadTest,
                              public testing::WithParamInterface<WrongRangeCase> {};

}  // namespace

TEST_P(ResumeAnsweredWrongly, StartsOverAndStoresTheWholeFile) {
    const WrongRangeCase& c = GetParam();
    server.put("update.zip", first_version);
    server.drop_after("update.zip", 400);
    server.wrong_range("update.zip", c.first, c.last, true);

    fetch("update.zip");

    EXPECT_EQ(read_file(folder / "update.zip"), first_version);
    EXPECT_EQ(server.range_headers("update.zip"), started_over);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResumeAnsweredWrongly,
    testing::Values(WrongRangeCase{"from_the_start", 0, 399},
                    WrongRangeCase{"short_of_the_end", 400, 799},
                    WrongRangeCase{"from_beyond_the_offset", 500, 999}),
    CaseName());

// Without a length or chunked coding the end of the connection ends the body, and a cut
// connection looks the same: only the server can tell whether more follows.
TEST_F(DownloadTest, ABodyWithoutLengthCountsOnlyOnceTheServerHasNothingMore) {
    server.put("update.zip", first_version);
    server.without_length("update.zip");

    fetch("update.zip");

    EXPECT_EQ(read_file(folder / "update.zip"), first_version);
    EXPECT_EQ(server.range_headers("update.zip"), (Names{"", "bytes=1000-"}));
}

TEST_F(DownloadTest, ABodyWithoutLengthThatBreaksOffIsContinuedWithoutARetry) {
    server.put("update.zip", first_version);
    server.without_length("update.zip");
    server.drop_after("update.zip", 400);
    options.limits.retry_delays.clear();

    fetch("update.zip");

    EXPECT_EQ(read_file(folder / "update.zip"), first_version);
    EXPECT_EQ(server.range_headers("update.zip"), resumed_once);
}

TEST_F(DownloadTest, ABodyWithoutLengthFromAServerWithoutRangesIsRefused) {
    server.put("update.zip", first_version);
    server.without_length("update.zip");
    server.ignore_ranges(true);

    EXPECT_PRED_FORMAT2(testing::IsSubstring, "cut connection cannot be told from the end",
                        failure("update.zip"));

    EXPECT_EQ(server.range_headers("update.zip"), (Names{"", "bytes=1000-"}));
    EXPECT_EQ(entries(folder.path()), Names{});
}
