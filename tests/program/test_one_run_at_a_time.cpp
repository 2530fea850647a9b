// One update of an installation at a time: a product that starts its updater at every launch
// may be launched twice, and a second run would clear, unpack and merge under the first.

#include "support/installation.h"
#include "support/zip_builder.h"
#include "updater/platform/file_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string another_run =
    "Another update of this installation is running: this one ends and changes nothing";

class OneRunAtATime : public testing::Test {
protected:
    void SetUp() override {
        program_test_server().put("app.zip", zip_bytes({zip_member("new.txt", "version 2")}));
        program_test_server().put("update_info.inf", R"({"version": 2, "files": ["app.zip"]})");
        write_file(installation.record(), R"({"version": 1})");
    }
    void TearDown() override {
        program_test_server().remove("app.zip");
        program_test_server().remove("update_info.inf");
    }

    std::string lock_file() const { return (installation.folder() / "update.lock").string(); }

    Installation installation;
};

}  // namespace

TEST_F(OneRunAtATime, ASecondRunSaysSoAndTouchesNothingWhileTheFirstHoldsTheInstallation) {
    const int manifest_requests = program_test_server().requests("update_info.inf");
    {
        const std::optional<FileLock> first_run = FileLock::try_take(lock_file());
        ASSERT_TRUE(first_run);

        const ProcessResult second = installation.run_in_console();
        EXPECT_EQ(second.status, 0) << second.err;
        const auto lines = lines_of(second.out);
        ASSERT_FALSE(lines.empty()) << second.out;
        EXPECT_EQ(lines.back(), another_run);
        EXPECT_FALSE(fs::exists(installation.working_folder()));
        EXPECT_FALSE(fs::exists(installation.folder() / "new.txt"));
        EXPECT_EQ(read_file(installation.record()), R"({"version": 1})");
        EXPECT_EQ(program_test_server().requests("update_info.inf"), manifest_requests);
    }

    const ProcessResult next = installation.run_in_console();
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(read_file(installation.folder() / "new.txt"), "version 2");
    EXPECT_EQ(read_file(installation.record()), R"({"version": 2})");
    EXPECT_TRUE(fs::is_regular_file(lock_file())) << "the lock file stays for the next run";
}

TEST_F(OneRunAtATime, ALockFileThatIsALinkIsNeitherFollowedNorWrittenThrough) {
    TempDir elsewhere;
    const fs::path target = elsewhere / "someone_elses.txt";
    write_file(target, "keep me");
    fs::create_symlink(target, lock_file());

    const ProcessResult run = installation.run_in_console();
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("update.lock"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(target), "keep me");
    EXPECT_FALSE(fs::exists(installation.working_folder()));
    EXPECT_EQ(read_file(installation.record()), R"({"version": 1})");
}

// A vendor who packed a staging folder after a test run ships its lock file as a member. Laid
// over the installation it would replace the file the running update holds its lock on: a
// second start would then lock the new file and clear the first run's working folder.
TEST_F(OneRunAtATime, ALockFileMemberLeavesTheLockOfTheRunningUpdateInPlace) {
    program_test_server().put("app.zip",
                              zip_bytes({zip_member("new.txt", "version 2"),
                                         zip_member("update.lock", "from a test run")}));
    program_test_server().put("second.zip", zip_bytes({zip_member("second.txt", "version 2")}));
    // Holds the first run after it laid the first archive over the installation.
    program_test_server().stall("second.zip", std::chrono::seconds(3));
    program_test_server().put("update_info.inf",
                              R"({"version": 2, "files": ["app.zip", "second.zip"]})");

    const std::unique_ptr<Process> first = installation.start_in_console();
    ASSERT_TRUE(first->wait_for_output("second.zip", std::chrono::seconds(30))) << first->out();
    ASSERT_TRUE(fs::exists(installation.folder() / "new.txt")) << first->out();
    const ProcessResult second = installation.run_in_console();
    const std::optional<int> first_status = first->wait(std::chrono::seconds(60));
    program_test_server().clear_faults("second.zip");
    program_test_server().remove("second.zip");

    EXPECT_EQ(second.status, 0) << second.err;
    const auto lines = lines_of(second.out);
    ASSERT_FALSE(lines.empty()) << second.out;
    EXPECT_EQ(lines.back(), another_run);
    ASSERT_EQ(first_status, 0) << first->out() << first->err();
    EXPECT_NE(first->out().find("Skipping member update.lock: update.lock is the lock that keeps "
                                "updates of this installation one at a time"),
              std::string::npos)
        << first->out();
    EXPECT_EQ(read_file(installation.folder() / "second.txt"), "version 2");
    EXPECT_EQ(read_file(installation.record()), R"({"version": 2})");
    EXPECT_EQ(read_file(lock_file()), "") << "the lock file is the one the run held";
}
