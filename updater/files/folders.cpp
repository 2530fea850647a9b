#include "folders.h"

#include "updater/platform/files.h"
#include "updater/platform/fs_path.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> entries_of(const std::string& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(fs_path(folder))) {
        paths.push_back(utf8_text(entry.path()));
    }
    return paths;
}

}  // namespace

void create_folder(const std::string& path) {
    if (!fs::create_directory(fs_path(path))) {
        throw fs::filesystem_error("cannot create folder", fs_path(path),
                                   std::make_error_code(std::errc::file_exists));
    }
}

void ensure_folder(const std::string& path) {
    remove_unless_folder(path);
    if (entry_kind(path) == EntryKind::none) {
        create_folder(path);
    }
}

bool remove_unless_folder(const std::string& path) {
    if (entry_kind(path) != EntryKind::other) {
        return false;
    }
    remove_entry_itself(path);
    return true;
}

void remove_tree(const std::string& path) {
    switch (entry_kind(path)) {
    case EntryKind::none: return;
    case EntryKind::other: remove_entry_itself(path); return;
    case EntryKind::folder:
        for (const std::string& entry : entries_of(path)) {
            remove_tree(entry);
        }
        fs::remove(fs_path(path));
        return;
    }
}

void empty_folder_except(const std::string& folder, const std::vector<std::string>& keep) {
    if (entry_kind(folder) != EntryKind::folder) {
        throw fs::filesystem_error("not a folder of its own", fs_path(folder),
                                   std::make_error_code(std::errc::not_a_directory));
    }
    for (const std::string& entry : entries_of(folder)) {
        if (std::find(keep.begin(), keep.end(), utf8_text(fs_path(entry).filename())) ==
            keep.end()) {
            remove_tree(entry);
        }
    }
}
