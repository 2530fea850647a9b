#include "updater/files/background_write_out.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifdef __linux__
// Whether some of the file's bytes are still only in memory, their place on the disk not yet
// chosen (delayed allocation, as ext4 does it), which the file system's extent map tells.
// Nothing when the file system does not say.
std::optional<bool> waits_for_the_disk(const std::filesystem::path& file) {
    constexpr std::size_t max_extents = 64;
    std::vector<std::uint64_t> buffer(
        (sizeof(fiemap) + max_extents * sizeof(fiemap_extent)) / sizeof(std::uint64_t) + 1);
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = max_extents;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    const int result = ::ioctl(fd, FS_IOC_FIEMAP, map);
    ::close(fd);
    if (result != 0) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
        if ((map->fm_extents[i].fe_flags & FIEMAP_EXTENT_DELALLOC) != 0) {
            return true;
        }
    }
    return false;
}

TEST(BackgroundWriteOut, WritesOutWhatIsWrittenWhileItLives) {
    const TempDir dir;
    const std::filesystem::path file = dir / "unpacked.dat";
    write_file(file, std::string(4 * 1024 * 1024, 'u'));
    if (waits_for_the_disk(file) != true) {
        GTEST_SKIP() << "this file system does not show bytes waiting for the disk (no delayed "
                        "allocation, or no extent map)";
    }
    // The kernel's own write-out comes after tens of seconds at the soonest.
    const BackgroundWriteOut writing_out(dir.str(), 10ms);
    const auto deadline = Clock::now() + 10s;
    while (waits_for_the_disk(file) == true && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(waits_for_the_disk(file), false);
}
#endif

// The thread must not hold up the run: stopping it cuts its pause short, and a folder that
// cannot be opened is only a write-out that does not happen.
TEST(BackgroundWriteOut, StopsAtOnceAndIgnoresAFolderItCannotOpen) {
    const TempDir dir;
    for (const std::string& folder : {dir.str(), (dir / "missing").string()}) {
        SCOPED_TRACE(folder);
        const auto start = Clock::now();
        {
            const BackgroundWriteOut writing_out(folder, std::chrono::hours(1));
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_LT(Clock::now() - start, 1min);
    }
}

}  // namespace
