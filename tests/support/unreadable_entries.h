#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// What may stand where a file is read by name and is no regular file: each must count as
// unreadable, found so at once.
struct UnreadableEntry {
    std::string kind;  // as the refusal names it: "a FIFO", "a socket", "a folder", "a device"
    std::function<void(const std::filesystem::path&)> make;
};
std::vector<UnreadableEntry> unreadable_entries();

// Runs `read`, which reads `path`, and tells whether it came back on its own. A read that
// waits at a FIFO for a writer is released once `bound` has passed, by a writer that opens
// the FIFO and closes it again, so a test of a reader that waits fails instead of hanging.
bool returns_without_waiting(const std::filesystem::path& path, const std::function<void()>& read,
                             std::chrono::seconds bound = std::chrono::seconds(10));
