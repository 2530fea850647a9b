/*
 * Records the state of a folder tree as a sorted map and compares two such records, so a test can
 * take one before and one after the code it runs and see what moved. The comparison works on the
 * records alone and never goes back to the disk.
 */
#include "support/folder_snapshot.h"

#include "support/temp_dir.h"

namespace fs = std::filesystem;

FolderSnapshot snapshot_below(const fs::path& root, const std::string& skip) {
    FolderSnapshot snapshot;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string relative = fs::relative(it->path(), root).generic_string();
        if (!skip.empty() && relative == skip) {
            // Keeps the loop's `++it` from entering the skipped folder, which `continue` alone
            // would still do.
            it.disable_recursion_pending();
            continue;
        }
        // A folder's time moves whenever a name in it comes or goes: those names are
        // compared themselves. A link's time would be its target's.
        FolderSnapshot::Entry entry{it->symlink_status().type(), {}, {}};
        // Other kinds, folders among them, keep an empty content and a default time, so only their
        // kind is compared.
        if (entry.kind == fs::file_type::regular) {
            entry.content = read_file(it->path());
            entry.modified = fs::last_write_time(it->path());
        } else if (entry.kind == fs::file_type::symlink) {
            entry.content = fs::read_symlink(it->path()).string();
        }
        snapshot.entries.emplace(relative, std::move(entry));
    }
    return snapshot;
}

std::string differences(const FolderSnapshot& before, const FolderSnapshot& after) {
    std::string text;
    for (const auto& [path, entry] : before.entries) {
        const auto found = after.entries.find(path);
        if (found == after.entries.end()) {
            text += "removed: " + path + "\n";
        } else if (!(found->second == entry)) {
            text += "changed: " + path + "\n";
        }
    }
    for (const auto& [path, entry] : after.entries) {
        if (!before.entries.contains(path)) {
            text += "added: " + path + "\n";
        }
    }
    return text;
}
