/*
 * Asks the file system for its size and free space, and judges from them whether more bytes may be
 * written.
 */
#include "disk_space.h"

#include "updater/platform/fs_path.h"
#include "updater/text/human_size.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

constexpr std::uint64_t mebibyte = 1024 * 1024;

}  // namespace

std::optional<DiskSpace> disk_space(const std::string& folder) {
    std::error_code error;
    // An empty folder, as a bare file name has, means the current one.
    const std::filesystem::space_info space =
        std::filesystem::space(fs_path(folder.empty() ? "." : folder), error);
    if (error) {
        return std::nullopt;
    }
    return DiskSpace{space.capacity, space.available};
}

std::uint64_t free_space_margin(std::uint64_t capacity) {
    // For example, 50 MiB gives the minimum of 1 MiB, 2000 MiB gives 20 MiB, and 10 GiB is held to
    // 64 MiB.
    return std::clamp<std::uint64_t>(capacity / 100, mebibyte, 64 * mebibyte);
}

bool fits_with_margin(const DiskSpace& space, std::uint64_t bytes, std::uint64_t margin) {
    // The first test keeps the unsigned subtraction from wrapping when less than the margin is
    // free.
    return space.available >= margin && space.available - margin >= bytes;
}

std::string room_left_text(const std::string& folder, const DiskSpace& space,
                           std::uint64_t margin) {
    return "the disk of " + folder + " has " + human_size(static_cast<double>(space.available)) +
           " free, " + human_size(static_cast<double>(margin)) +
           " of which stay free for other programs";
}
