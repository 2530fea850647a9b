#pragma once

#include "support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// Every path below `root` with the content of each file: what a refusal or a failure must
// leave as it was.
inline std::vector<std::string> tree_listing(const std::filesystem::path& root) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        paths.push_back(entry.path().string() + " " +
                        (entry.is_regular_file() && !entry.is_symlink() ? read_file(entry.path())
                                                                        : ""));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}
