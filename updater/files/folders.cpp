/*
 * Makes, clears and removes folders, each time asking first what stands at the path itself:
 * nothing, a folder, or something else, which goes as a single entry. The look and the removal are
 * separate steps, so the outcome of a tree removal is checked against a second look.
 */
#include "folders.h"

#include "updater/platform/files.h"
#include "updater/platform/folder_tree.h"
#include "updater/platform/fs_path.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

std::function<void(const std::string&)> folder_found_for_removal;

namespace {

void tell_folder_found(const std::string& path) {
    if (folder_found_for_removal) {
        folder_found_for_removal(path);
    }
}

}  // namespace

void create_folder(const std::string& path) {
    // create_directory returns false, without throwing, when the folder is already there; that
    // case is turned into an exception too.
    if (!fs::create_directory(fs_path(path))) {
        throw fs::filesystem_error("cannot create folder", fs_path(path),
                                   std::make_error_code(std::errc::file_exists));
    }
}

void ensure_folder(const std::string& path) {
    // Afterwards only a folder or nothing can be left, so the next look just decides whether to
    // create one.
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
        tell_folder_found(path);
        // Something else put there since it was looked at (a link, say) goes itself.
        if (!remove_folder_tree(path) && entry_kind(path) == EntryKind::other) {
            remove_entry_itself(path);
        }
        return;
    }
}

void empty_folder_except(const std::string& folder, const std::vector<std::string>& keep) {
    // A missing folder is refused here as well, whereas remove_tree accepts it.
    if (entry_kind(folder) != EntryKind::folder) {
        throw fs::filesystem_error("not a folder of its own", fs_path(folder),
                                   std::make_error_code(std::errc::not_a_directory));
    }
    tell_folder_found(folder);
    remove_folder_entries_except(folder, keep);
}
