#include "folders.h"

#include "updater/platform/fs_path.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

void create_folder(const std::string& path) {
    if (!fs::create_directory(fs_path(path))) {
        throw fs::filesystem_error("cannot create folder", fs_path(path),
                                   std::make_error_code(std::errc::file_exists));
    }
}

void ensure_folder(const std::string& path) {
    if (!fs::is_directory(fs_path(path))) {
        create_folder(path);
    }
}

void empty_folder_except(const std::string& folder, const std::vector<std::string>& keep) {
    std::vector<fs::path> doomed;
    for (const auto& entry : fs::directory_iterator(fs_path(folder))) {
        if (std::find(keep.begin(), keep.end(), utf8_text(entry.path().filename())) == keep.end()) {
            doomed.push_back(entry.path());
        }
    }
    for (const fs::path& path : doomed) {
        fs::remove_all(path);
    }
}
