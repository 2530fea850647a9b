#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the file system holding a folder has: its size and what is free for this process.
struct DiskSpace {
    std::uint64_t capacity = 0;
    std::uint64_t available = 0;
};

// Nothing when the file system cannot tell (it is then written as if it had room).
std::optional<DiskSpace> disk_space(const std::string& folder);

// What a download or an unpacked archive must leave free for the system and other programs:
// 1 % of the file system, at least 1 MiB and at most 64 MiB. A fixed share of a small disk
// would refuse even a small update on it, a fixed amount would let a large one fill a disk.
std::uint64_t free_space_margin(std::uint64_t capacity);

// Whether `bytes` more still leave `margin` free.
bool fits_with_margin(const DiskSpace& space, std::uint64_t bytes, std::uint64_t margin);

// For a refusal: "the disk of FOLDER has 5.9 MiB free, 1.0 MiB of which stay free for other
// programs".
std::string room_left_text(const std::string& folder, const DiskSpace& space,
                           std::uint64_t margin);
