#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

// What makes a file or folder itself, whatever path leads to it: two paths name the same one
// exactly when their identities are equal. Comparing identities costs nothing, where
// comparing paths for equivalence costs a look-up of each path every time.
struct FileIdentity {
    std::uint64_t device = 0;  // the file system (on Windows the volume's serial number)
    std::uint64_t index = 0;   // the file within it (the inode; on Windows the file index)

    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of what `path` names, links followed; nothing when it cannot be read.
std::optional<FileIdentity> file_identity(const std::string& path);
