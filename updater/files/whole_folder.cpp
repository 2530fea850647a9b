/*
 * Walks a source folder once, recording its entries, and later replays that record as log lines
 * and placed paths without reading the disk again. The walk gives up at the first entry that rules
 * out a move, and then no object is returned. The replay has to visit folders in exactly the order
 * of the walk, because a folder entry holds no number of its own record.
 */
#include "whole_folder.h"

#include "updater/log/log.h"
#include "updater/platform/fs_path.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::optional<WholeFolder> WholeFolder::look_through(const std::string& src, const std::string& shown,
                                                     std::size_t levels_left,
                                                     std::set<std::string>& not_movable) {
    std::error_code error;
    // symlink_status does not follow a link, so a link to a folder fails this test, as does a path
    // whose status cannot be read.
    if (fs::symlink_status(fs_path(src), error).type() != fs::file_type::directory) {
        not_movable.insert(src);
        return std::nullopt;
    }
    WholeFolder folder(src, shown);
    if (!folder.look(src, levels_left, not_movable)) {
        return std::nullopt;
    }
    return folder;
}

bool WholeFolder::look(const std::string& src, std::size_t levels_left,
                       std::set<std::string>& not_movable) {
    const std::size_t first_entry = entries_.size();
    const std::size_t names_begin = names_.size();
    std::vector<fs::file_type> types;
    std::error_code error;
    // The listing is read to its end before any subfolder is entered, so one folder's entries and
    // names lie side by side in the shared stores.
    for (fs::directory_iterator it(fs_path(src), error), end; !error && it != end; it.increment(error)) {
        const std::string name = utf8_text(it->path().filename());
        // The type the listing gave, not where a link leads: no link is moved.
        types.push_back(it->symlink_status(error).type());
        entries_.push_back(Entry{static_cast<std::uint32_t>(name.size()),
                                 types.back() == fs::file_type::regular});
        names_ += name;
    }
    bool movable = !error;
    // Recorded before its subfolders are: for a folder holding a and c, with b inside a, the order
    // is the folder, a, b, c.
    if (movable) {
        folders_.push_back(Folder{first_entry, types.size(), names_begin});
    }
    std::size_t name_begin = names_begin;
    for (std::size_t i = 0; movable && i < types.size(); ++i) {
        const std::size_t name_size = entries_[first_entry + i].name_size;
        if (types[i] != fs::file_type::regular) {
            const std::string fname = src + "/" + names_.substr(name_begin, name_size);
            // With no levels left, a folder of files alone still passes; a single subfolder makes
            // it not movable.
            movable = types[i] == fs::file_type::directory && levels_left > 0 &&
                      look(fname, levels_left - 1, not_movable);
        }
        name_begin += name_size;
    }
    if (!movable) {
        // Each caller up the chain fails in turn and adds its own folder, so the whole way from
        // the cause to the top is noted.
        not_movable.insert(src);
    }
    return movable;
}

void WholeFolder::report(PathList& placed) const {
    std::size_t folder = 0;
    report_folder(src_, shown_, folder, placed);
}

// The folders are replayed in the order they were looked through: a folder's listing, then
// its entries, each folder among them where it comes.
void WholeFolder::report_folder(const std::string& src, const std::string& shown,
                                std::size_t& folder, PathList& placed) const {
    // The index is shared by reference through the recursion, so each call takes the next record
    // and leaves the index past its whole subtree.
    const Folder& listed = folders_.at(folder++);
    std::size_t name_begin = listed.names_begin;
    std::vector<std::string> names;
    names.reserve(listed.entries);
    for (std::size_t i = 0; i < listed.entries; ++i) {
        const std::size_t name_size = entries_[listed.first_entry + i].name_size;
        names.push_back(names_.substr(name_begin, name_size));
        name_begin += name_size;
    }
    tPrint(names);
    for (std::size_t i = 0; i < listed.entries; ++i) {
        const std::string fname = src + "/" + names[i];
        if (entries_[listed.first_entry + i].file) {
            tPrint("Copying " + fname + " to " + shown);
            placed.add(shown, names[i]);
        } else {
            report_folder(fname, shown + "/" + names[i], folder, placed);
        }
    }
}
