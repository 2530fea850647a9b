#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

// A file-system time from seconds since 1970-01-01 UTC, as archives carry them.
inline std::filesystem::file_time_type file_time_of(std::int64_t seconds_since_1970) {
    const auto since_1970 = std::chrono::sys_seconds(std::chrono::seconds(seconds_since_1970));
    return std::filesystem::file_time_type::clock::from_sys(since_1970);
}
