// A range fetch appends exactly the range asked for, of the same file, after the bytes the
// file already holds; any other answer is refused and leaves those bytes as they were.

#include "download_test.h"
#include "support/case_name.h"
#include "support/recording_observer.h"
#include "updater/files/atomic_file.h"
#include "updater/net/download_body.h"
#include "updater/net/connection_share.h"
#include "updater/net/download_range.h"
#include "updater/net/download_retry.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace {

// The quotes belong to the ETag, so they are part of the value that If-Range sends back. The
// constructor's put() is the path's first, which makes its ETag v1; a second put() makes it v2.
const std::string first_etag = "\"v1\"";

// A file of 1000 bytes on the server, and a rebuilt file that holds its first 400 already.
class RangeDownloadTest : public DownloadTest {
protected:
    // The write sets the offset for the tests: a range starts at the file's current size, so the
    // first fetch begins at byte 400 unless a test writes more before it.
    RangeDownloadTest() {
        server.put("update.zip", content);
        file.write(content.substr(0, 400));
    }

    // The end is exclusive, and the start is not passed since it follows from the file: with 400
    // bytes held, end 600 asks for bytes 400-599. An empty validator sends no If-Range on the
    // first request; the returned one is meant for the next range.
    std::string fetch_range(std::uint64_t end, std::uint64_t total = 1000,
                            const std::string& validator = "") {
        return download_range(server.url("update.zip"), file, end, total, validator, options);
    }

    // The description of the refusal, which must name the URL.
    std::string refusal(std::uint64_t end, std::uint64_t total = 1000,
                        const std::string& validator = "") {
        // RangeRefused is caught first, so the second handler sees only download failures of
        // another kind. The other two ways out record a failure and return an empty text, in which
        // the caller's expected reason cannot be found either.
        try {
            fetch_range(end, total, validator);
        } catch (const RangeRefused& error) {
            EXPECT_PRED_FORMAT2(testing::IsSubstring, server.url("update.zip"), error.what());
            return error.what();
        } catch (const DownloadError& error) {
            ADD_FAILURE() << "failed, but not as a refused range: " << error.what();
            return {};
        }
        ADD_FAILURE() << "the range was fetched";
        return {};
    }

    // What the file holds, once placed.
    std::string placed() {
        file.commit();
        return read_file(folder / "update.zip");
    }

    // Random bytes show a range stored at the wrong place, which a repeated letter would hide.
    const std::string content = random_bytes(1000);
    AtomicFile file{(folder / "update.zip").string()};
};

}  // namespace

// 400 bytes are held, 400-599 are fetched, 600-799 written locally and 800-999 fetched. The second
// request can start at 800 only if the offset is taken anew from the file at each call.
TEST_F(RangeDownloadTest, AppendsEachRangeAfterTheBytesTheFileHolds) {
    const std::string validator = fetch_range(600);
    file.write(content.substr(600, 200));  // bytes found elsewhere
    EXPECT_EQ(fetch_range(1000, 1000, validator), first_etag);

    EXPECT_EQ(validator, first_etag);
    EXPECT_TRUE(placed() == content);
    EXPECT_EQ(server.range_headers("update.zip"), (Names{"bytes=400-599", "bytes=800-999"}));
    EXPECT_EQ(server.request_headers("update.zip", "If-Range"), (Names{"", first_etag}));
}

// A rebuild makes up to 64 range requests: sharing one connection spares a TLS handshake
// (and its round trips to a distant server) for each.
TEST_F(RangeDownloadTest, RangesThatShareConnectionsGoOverOne) {
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "not shared");
        AtomicFile rebuilt{(folder / (shared ? "shared.zip" : "own.zip")).string()};
        // Declared before ranged, which points to it, and inside the loop, so the share outlives
        // the calls that use it and ends with the pass.
        std::optional<ConnectionShare> connections;
        DownloadOptions ranged = options;
        if (shared) {
            ranged.connections = &connections.emplace();
        }
        const int before = server.connections();
        const std::string url = server.url("update.zip");
        // The file is still empty, so this asks for bytes 0-299; after the write of 300-599 the
        // next call asks for 600-999.
        std::string validator = download_range(url, rebuilt, 300, 1000, "", ranged);
        rebuilt.write(content.substr(300, 300));
        validator = download_range(url, rebuilt, 1000, 1000, validator, ranged);
        rebuilt.commit();

        EXPECT_EQ(server.connections() - before, shared ? 1 : 2);
        EXPECT_TRUE(read_file(rebuilt.final_path()) == content);
    }
}

TEST_F(RangeDownloadTest, ARetryContinuesWithinTheRangeFromTheFirstAnswersFile) {
    // The cut comes after bytes 400-499, so the file holds 500 bytes when the retry is made, and
    // the retry asks for 500-799.
    server.drop_after("update.zip", 100);
    RecordingObserver observer;
    options.observer = &observer;

    fetch_range(800);

    EXPECT_TRUE(placed() == content.substr(0, 800));
    EXPECT_TRUE(observer.seen == content.substr(400, 400)) << observer.seen.size() << " bytes";
    EXPECT_EQ(observer.restarts, 0);
    EXPECT_EQ(server.range_headers("update.zip"), (Names{"bytes=400-799", "bytes=500-799"}));
    // The caller gave no validator, so the v1 sent here was taken from the first answer.
    EXPECT_EQ(server.request_headers("update.zip", "If-Range"), (Names{"", first_etag}));
}

// A rebuild's requests share one retry after a stall: a server that stalls the first try of
// every range would otherwise hold the run for the stall limit at each of up to 64 ranges.
// Without a shared allowance each range has its own.
TEST_F(RangeDownloadTest, RangesSharingAStallAllowanceRetryOneStallInAll) {
    using namespace std::chrono_literals;
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "each its own");
        server.clear_faults("update.zip");
        // Far longer than the 1000 ms the client waits, so it is the client's stall limit that
        // ends the try.
        server.stall_first_tries("update.zip", 30s);
        const std::size_t before = server.range_headers("update.zip").size();
        AtomicFile rebuilt{(folder / (shared ? "shared.zip" : "own.zip")).string()};
        rebuilt.write(content.substr(0, 400));
        StallAllowance allowance;
        DownloadOptions ranged = options;
        ranged.stall_allowance = shared ? &allowance : nullptr;
        const std::string url = server.url("update.zip");

        const std::string validator = download_range(url, rebuilt, 600, 1000, "", ranged);
        rebuilt.write(content.substr(600, 200));
        if (shared) {
            try {
                // The first range's retry used up the allowance, so a stall on this range's first
                // try ends the call.
                download_range(url, rebuilt, 1000, 1000, validator, ranged);
                ADD_FAILURE() << "the second range was fetched after a second stall";
            } catch (const DownloadStalled& error) {
                EXPECT_PRED_FORMAT2(testing::IsSubstring, "no data arrived for 1000 ms",
                                    error.what());
            }
        } else {
            download_range(url, rebuilt, 1000, 1000, validator, ranged);
            rebuilt.commit();
            EXPECT_TRUE(read_file(rebuilt.final_path()) == content);
        }

        Names asked = server.range_headers("update.zip");
        asked.erase(asked.begin(), asked.begin() + static_cast<long>(before));
        // Range 400-599 is asked for twice, the stalled try and its retry; range 800-999 only once
        // when the allowance is already spent.
        Names expected{"bytes=400-599", "bytes=400-599", "bytes=800-999"};
        if (!shared) {
            expected.push_back("bytes=800-999");  // the second range's own retry
        }
        EXPECT_EQ(asked, expected);
    }
}

TEST_F(RangeDownloadTest, ARetryThatFindsTheFileRepublishedIsRefused) {
    server.drop_after("update.zip", 100);
    // The same size as before, so the total cannot give the change away: the retry sends v1 in
    // If-Range and gets the whole new file with 200.
    server.republish_on_drop("update.zip", std::string(1000, 'B'));

    EXPECT_PRED_FORMAT2(testing::IsSubstring, "HTTP status 200", refusal(800));

    EXPECT_EQ(server.requests("update.zip"), 2);
    // 400 bytes held before and 100 from the first answer: the refusal takes back nothing that was
    // stored.
    EXPECT_EQ(file.size(), 500U);
}

namespace {

struct RefusedCase {
    std::string name;
    std::function<void(UpdateServer&)> serve;
    std::uint64_t total;  // as the caller expects it
    std::string reason;   // a part of the description
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

class RefusedRange : public RangeDownloadTest, public testing::WithParamInterface<RefusedCase> {};

}  // namespace

TEST_P(RefusedRange, LeavesTheBytesTheFileHeldAndIsNotRetried) {
    const RefusedCase& c = GetParam();
    c.serve(server);

    EXPECT_PRED_FORMAT2(testing::IsSubstring, c.reason, refusal(800, c.total));

    EXPECT_EQ(server.range_headers("update.zip"), Names{"bytes=400-799"});
    EXPECT_TRUE(placed() == content.substr(0, 400));
}

// Appending bytes 0-799 would put byte 0 at offset 400, and 400-999 would run over bytes the
// caller takes from elsewhere. In other_total the server answers correctly and the caller's 1200
// is what disagrees. A file of 300 bytes has nothing at offset 400, hence the 416.
INSTANTIATE_TEST_SUITE_P(
    Answers, RefusedRange,
    testing::Values(
        RefusedCase{"whole_file", [](UpdateServer& s) { s.ignore_ranges(true); }, 1000,
                    "HTTP status 200 rather than bytes 400-799"},
        RefusedCase{"range_from_the_start",
                    [](UpdateServer& s) { s.wrong_range("update.zip", 0, 799); }, 1000,
                    "sent bytes 0-799 of 1000, not bytes 400-799 of 1000"},
        RefusedCase{"range_short_of_its_end",
                    [](UpdateServer& s) { s.wrong_range("update.zip", 400, 599); }, 1000,
                    "sent bytes 400-599"},
        RefusedCase{"rest_of_the_file",
                    [](UpdateServer& s) { s.wrong_range("update.zip", 400, 999); }, 1000,
                    "sent bytes 400-999"},
        RefusedCase{"other_total", [](UpdateServer&) {}, 1200,
                    "sent bytes 400-799 of 1000, not bytes 400-799 of 1200"},
        RefusedCase{"file_shorter_than_the_offset",
                    [](UpdateServer& s) { s.put("update.zip", std::string(300, 'B')); }, 1000,
                    "cannot send bytes 400-799 (HTTP status 416)"}),
    CaseName());

namespace {

struct ChangedCase {
    std::string name;
    // When true the server sends the range despite the changed ETag, so the client has to compare
    // the validators itself.
    bool server_ignores_if_range;
    std::string reason;
};

std::ostream& operator<<(std::ostream& out, const ChangedCase& c) { return out << c.name; }

class ChangedBetweenRanges : public RangeDownloadTest,
                             public testing::WithParamInterface<ChangedCase> {};

}  // namespace

TEST_P(ChangedBetweenRanges, TheNextRangeIsRefused) {
    const ChangedCase& c = GetParam();
    const std::string validator = fetch_range(600);
    file.write(content.substr(600, 200));
    std::string changed = content;
    // Reversing keeps the size at 1000, so the total in Content-Range cannot reveal the change.
    std::reverse(changed.begin(), changed.end());
    server.put("update.zip", changed);  // the same size
    server.ignore_if_range(c.server_ignores_if_range);

    EXPECT_PRED_FORMAT2(testing::IsSubstring, c.reason, refusal(1000, 1000, validator));

    EXPECT_EQ(server.request_headers("update.zip", "If-Range"), (Names{"", first_etag}));
    EXPECT_TRUE(placed() == content.substr(0, 800));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ChangedBetweenRanges,
    testing::Values(ChangedCase{"if_range_sends_the_whole_file", false, "HTTP status 200"},
                    ChangedCase{"if_range_ignored", true,
                                "the file changed: \"v2\", not \"v1\""}),
    CaseName());

TEST_F(RangeDownloadTest, AFileThatReachesTheEndAsksForNothing) {
    file.write(content.substr(400, 400));

    // Held bytes and end are both 800. The validator comes back unchanged, so a caller can pass it
    // to the next range just as after a real request.
    EXPECT_EQ(fetch_range(800, 1000, first_etag), first_etag);

    EXPECT_EQ(server.requests("update.zip"), 0);
}

TEST_F(RangeDownloadTest, ARangeThatCannotBeAskedForFailsBeforeAnyRequest) {
    // Beyond the file's end; before the end of the bytes the file holds.
    for (const std::uint64_t end : {1200U, 300U}) {
        try {
            fetch_range(end);
            ADD_FAILURE() << "bytes up to " << end << " were fetched";
        } catch (const RangeRefused& error) {
            ADD_FAILURE() << "the caller's mistake is no refusal by the server: " << error.what();
        } catch (const DownloadError& error) {
            EXPECT_PRED_FORMAT2(testing::IsSubstring, server.url("update.zip"), error.what());
        }
    }

    EXPECT_EQ(server.requests("update.zip"), 0);
    EXPECT_TRUE(placed() == content.substr(0, 400));
}

// No server sends more than its Content-Range says without breaking HTTP; the store holds to
// the range all the same, since the bytes after it come from elsewhere.
TEST_F(RangeDownloadTest, TheStoreTakesNothingBeyondTheRange) {
    BodyStore store(file, options, folder.str());
    Expectation asked;
    asked.offset = 400;
    // Exclusive, whereas the Content-Range below names the last byte, 799.
    asked.end = 800;
    asked.total = 1000;
    AnswerHead head;
    head.status = 206;
    head.content_range = ContentRange{400, 799, 1000};
    store.plan(asked, head);

    EXPECT_EQ(store.store(content.substr(400, 300)), 300U);
    // After 300 bytes the file ends at 700, leaving room for 100. The 200 offered are refused as a
    // whole rather than cut to fit, so the file stays at 700.
    EXPECT_EQ(store.store(content.substr(700, 200)), 0U);

    ASSERT_TRUE(store.refusal());
    EXPECT_EQ(store.refusal()->verdict, Verdict::range_refused);
    EXPECT_EQ(file.size(), 700U);
}
