/*
 * Helpers for tests that compare folders before and after a run or look at permission bits.
 * tree_below takes a snapshot of a whole tree that can be compared with ==, and the others answer
 * questions about one folder, name or file.
 */
#include "support/file_tree.h"

#include "support/temp_dir.h"
#include "updater/platform/fs_path.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

FileTree tree_below(const fs::path& root) {
    FileTree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        // symlink_status looks at the link itself, so a link to a regular file lands in `others`
        // and its target is not read.
        switch (entry.symlink_status().type()) {
        case fs::file_type::regular: tree.files[relative] = read_file(entry.path()); break;
        case fs::file_type::directory: tree.folders.insert(relative); break;
        default: tree.others.insert(relative); break;
        }
    }
    return tree;
}

bool is_temporary_file_name(const std::string& name) {
    return name.starts_with(".update-") && name.ends_with(".part");
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(utf8_text(entry.path().filename()));
    }
    return names;
}

fs::perms permissions_of(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::mask;
}

fs::perms new_file_permissions(const fs::path& folder) {
    const fs::path probe = folder / "new-file-probe";
    write_file(probe, "");
    const fs::perms bits = permissions_of(probe);
    // Removed again so that the probe does not turn up in later listings of the folder.
    fs::remove(probe);
    return bits;
}

#ifndef _WIN32
// umask returns the previous mask, which the destructor puts back.
ScopedUmask::ScopedUmask(unsigned bits) : old_(::umask(static_cast<mode_t>(bits))) {}

ScopedUmask::~ScopedUmask() { ::umask(static_cast<mode_t>(old_)); }
#endif
