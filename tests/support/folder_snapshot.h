#pragma once

#include <filesystem>
#include <map>
#include <string>

// What lies below a folder, to show later that nothing there was written: each entry by its
// "/"-separated relative path, with its kind, its content (regular files) or its target
// (links), and its modification time. Links are never followed.
struct FolderSnapshot {
    struct Entry {
        std::filesystem::file_type kind;
        std::string content;
        std::filesystem::file_time_type modified;
        bool operator==(const Entry&) const = default;
    };
    std::map<std::string, Entry> entries;
};

// The snapshot of `root`, leaving out the entry `skip` (a relative path) and everything
// below it.
FolderSnapshot snapshot_below(const std::filesystem::path& root, const std::string& skip = "");

// The differences between two snapshots, one line per entry added, removed or changed;
// empty when they match.
std::string differences(const FolderSnapshot& before, const FolderSnapshot& after);
