#include "support/process.h"
#include "support/temp_dir.h"
#include "updater/platform/file_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Polls until another process holds the lock on `path`; false when it never does.
bool held_elsewhere_within(const std::string& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!FileLock::try_take(path)) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace

TEST(FileLock, IsExclusiveUntilReleasedAndTheFileStays) {
    TempDir dir;
    const std::string path = (dir / "update.lock").string();
    {
        std::optional<FileLock> first = FileLock::try_take(path);
        ASSERT_TRUE(first);
        EXPECT_FALSE(FileLock::try_take(path)) << "a second holder while the first holds it";
    }
    EXPECT_TRUE(FileLock::try_take(path)) << "released with its holder";
    EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(FileLock, AHolderThatIsKilledReleasesItWithoutAnyCleanUp) {
    TempDir dir;
    const std::string path = (dir / "update.lock").string();
    // util-linux's flock(1) takes the same kind of lock and holds it while its command runs;
    // --close keeps the command from holding it too, and the command lets go of the output
    // pipes, so killing flock ends everything that held the lock or the pipes.
    auto holder = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/flock", "--exclusive", "--close", path, "/bin/sh",
                                 "-c", "exec /bin/sleep 60 >/dev/null 2>&1"},
        dir.path());
    ASSERT_TRUE(held_elsewhere_within(path, 10s)) << "the other process never took the lock";

    holder.reset();  // killed
    EXPECT_TRUE(FileLock::try_take(path));
}

TEST(FileLock, ALinkInItsPlaceIsNotFollowed) {
    TempDir dir;
    TempDir elsewhere;
    const fs::path target = elsewhere / "someone_elses.txt";
    write_file(target, "keep me");
    const fs::path path = dir / "update.lock";
    fs::create_symlink(target, path);

    EXPECT_THROW(FileLock::try_take(path.string()), std::system_error);
    EXPECT_EQ(read_file(target), "keep me");
    EXPECT_TRUE(fs::is_symlink(path));
}
