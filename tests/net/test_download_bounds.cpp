// Every download ends: a server that drips, a body without end, an error page without end
// and a disk that fills up each stop it with a clear failure, and nothing is left behind.

#include "download_test.h"
#include "updater/net/download_retry.h"

#include <filesystem>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t mebibyte = 1024 * 1024;

}  // namespace

TEST_F(DownloadTest, ADripSlowerThanTheLowSpeedLimitIsAbandoned) {
    // One byte every 25 ms: never silent for the stall limit, but far below 1 KiB/s.
    server.put("update.zip", random_bytes(200));
    server.drip("update.zip", 25ms);
    options.limits.low_speed_window = 1s;

    EXPECT_PRED_FORMAT2(testing::IsSubstring, "too slow", failure("update.zip"));

    EXPECT_EQ(server.requests("update.zip"), 2) << "a slow answer is retried once, like a stall";
    EXPECT_EQ(entries(folder.path()), Names{});
}

// The whole archive after a rebuild shares the rebuild's stall allowance: once a stall was
// retried there, the download's first stall ends it, told apart from other failures.
TEST_F(DownloadTest, ADownloadWhoseSharedStallAllowanceIsSpentEndsAtItsFirstStall) {
    server.put("update.zip", random_bytes(10'000));
    server.stall("update.zip", 30s, 1000);
    StallAllowance allowance;
    ASSERT_TRUE(allowance.take()) << "spent by an earlier download";
    options.stall_allowance = &allowance;

    EXPECT_THROW(fetch("update.zip"), DownloadStalled);

    EXPECT_EQ(server.requests("update.zip"), 1);
    EXPECT_EQ(entries(folder.path()), Names{});
}

// A download that has no retry left (server errors used them up) ends at a stall without
// spending the shared allowance: the next download of the transfer still has it.
TEST_F(DownloadTest, AStallWithNoRetryLeftLeavesTheSharedAllowance) {
    server.put("update.zip", random_bytes(10'000));
    server.fail_with_status("update.zip", 503, 1);
    server.stall("update.zip", 30s, 1000);
    options.limits.retry_delays = {5ms};
    StallAllowance allowance;
    options.stall_allowance = &allowance;

    EXPECT_THROW(fetch("update.zip"), DownloadStalled);

    EXPECT_EQ(server.requests("update.zip"), 2) << "the error, then one stall";
    EXPECT_TRUE(allowance.take());
}

TEST_F(DownloadTest, ADripAboveTheLowSpeedLimitIsWaitedOut) {
    server.put("update.zip", random_bytes(6000));
    server.drip("update.zip", 20ms, 200);  // 10 KiB/s
    options.limits.low_speed_window = 1s;

    fetch("update.zip");

    EXPECT_EQ(read_file(folder / "update.zip"), random_bytes(6000));
    EXPECT_EQ(server.requests("update.zip"), 1);
}

TEST_F(DownloadTest, ABodyWithoutEndIsCutAtTheSizeCapAndNotRetried) {
    server.endless("update_info.inf");
    options.max_bytes = mebibyte;

    EXPECT_PRED_FORMAT2(testing::IsSubstring, "larger than the limit of 1048576 bytes",
                        failure("update_info.inf"));

    EXPECT_EQ(server.requests("update_info.inf"), 1);
    EXPECT_LT(server.bytes_sent("update_info.inf"), UpdateServer::endless_body_limit);
    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, AnAnnouncedSizeBeyondTheCapIsRefusedBeforeTheBody) {
    server.endless("update_info.inf", 200, 10 * 1024 * mebibyte);
    options.max_bytes = mebibyte;

    EXPECT_PRED_FORMAT2(testing::IsSubstring, "larger than the limit of 1048576 bytes",
                        failure("update_info.inf"));

    EXPECT_EQ(server.requests("update_info.inf"), 1);
    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, AFileOfExactlyTheCapIsAcceptedAndOneByteMoreIsNot) {
    options.max_bytes = 70'000;
    server.put("exact.zip", random_bytes(70'000));
    server.put("over.zip", random_bytes(70'001));
    server.without_length("over.zip");  // no announced size: the body itself must be counted

    EXPECT_EQ(read_file(fetch("exact.zip")), random_bytes(70'000));
    EXPECT_PRED_FORMAT2(testing::IsSubstring, "larger than the limit of 70000 bytes",
                        failure("over.zip"));
    EXPECT_EQ(entries(folder.path()), Names{"exact.zip"});
}

TEST_F(DownloadTest, AnErrorPageWithoutEndIsCutShortAndItsStatusReported) {
    server.endless("update.zip", 500);
    options.limits.retry_delays = {5ms};

    EXPECT_PRED_FORMAT2(testing::IsSubstring, "HTTP status 500", failure("update.zip"));

    EXPECT_EQ(server.requests("update.zip"), 2);
    // Two error pages read to their end would be two endless_body_limits.
    EXPECT_LT(server.bytes_sent("update.zip"), UpdateServer::endless_body_limit);
    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, StopsWhileTheDiskStillHasItsReserve) {
    const std::uint64_t available = fs::space(folder.path()).available;
    ASSERT_GT(available, 64 * mebibyte) << "too little free space to run this test";
    // The reserve sits 16 MiB below what is free now: a body without end reaches it soon.
    options.limits.free_space_margin = available - 16 * mebibyte;
    server.endless("update.zip");

    EXPECT_PRED_FORMAT2(testing::IsSubstring, "free on the disk", failure("update.zip"));

    EXPECT_EQ(server.requests("update.zip"), 1) << "a full disk is not retried";
    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, AFileThatCannotFitIsRefusedBeforeItsBody) {
    const std::uint64_t available = fs::space(folder.path()).available;
    ASSERT_GT(available, 64 * mebibyte) << "too little free space to run this test";
    // Room for 1 MiB beside the margin; the file announces 1 TiB, which no other program on
    // the machine frees meanwhile (one that removed a 48 MiB file once made this fail).
    options.limits.free_space_margin = available - mebibyte;
    server.endless("update.zip", 200, std::size_t{1} << 40);

    const std::string why = failure("update.zip");

    EXPECT_PRED_FORMAT2(testing::IsSubstring, "the file needs 1.0 TiB more, and the disk of", why);
    EXPECT_PRED_FORMAT2(testing::IsSubstring, "of which stay free for other programs", why);
    EXPECT_EQ(server.requests("update.zip"), 1) << "a file that cannot fit is not retried";
    EXPECT_LT(server.bytes_sent("update.zip"), 48 * mebibyte);
    EXPECT_EQ(entries(folder.path()), Names{});
}
