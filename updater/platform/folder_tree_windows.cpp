#include "folder_tree.h"

#include "files.h"
#include "fs_path.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

// Windows removes by path: entry_kind takes a link or a junction for what it is, never for
// the folder it leads to, and each entry is looked at just before it is removed.

namespace {

std::vector<std::string> entries_of(const std::string& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(fs_path(folder))) {
        paths.push_back(utf8_text(entry.path()));
    }
    return paths;
}

void remove_entry(const std::string& path) {
    switch (entry_kind(path)) {
    case EntryKind::none: return;
    case EntryKind::other: remove_entry_itself(path); return;
    case EntryKind::folder: remove_folder_tree(path); return;
    }
}

}  // namespace

bool remove_folder_tree(const std::string& path) {
    if (entry_kind(path) != EntryKind::folder) {
        return false;
    }
    for (const std::string& entry : entries_of(path)) {
        remove_entry(entry);
    }
    fs::remove(fs_path(path));
    return true;
}

void remove_folder_entries_except(const std::string& path, const std::vector<std::string>& keep) {
    if (entry_kind(path) != EntryKind::folder) {
        throw std::system_error(std::make_error_code(std::errc::not_a_directory),
                                "not a folder of its own: " + path);
    }
    for (const std::string& entry : entries_of(path)) {
        if (std::find(keep.begin(), keep.end(), utf8_text(fs_path(entry).filename())) ==
            keep.end()) {
            remove_entry(entry);
        }
    }
}
