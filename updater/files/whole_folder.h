#pragma once

#include "path_list.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A source folder that a merge moving files can move in one step, because the destination
// lacks it altogether: what merging it file by file would log and place, gathered before the
// move so that the log and the outcome read the same either way.
class WholeFolder {
public:
    // Looks through `src`, whose destination the log names `shown`. Nothing when the folder
    // must be merged file by file after all: it is a link itself, below it stands a link (the
    // merge follows it, a move would install the link) or anything else but files and
    // folders (the merge skips it), a folder more than `levels_left` levels down (the merge
    // refuses it), or a folder that cannot be listed (the merge reports that). Every folder
    // found not movable that way (`src` and those on the way down to the cause) is added to
    // `not_movable`, so that the merge, going on file by file, does not look through the
    // same levels again for each of them.
    static std::optional<WholeFolder> look_through(const std::string& src, const std::string& shown,
                                                   std::size_t levels_left,
                                                   std::set<std::string>& not_movable);

    // Logs what the merge file by file would have logged, in its order, and adds the
    // destination of every file to `placed`.
    void report(PathList& placed) const;

private:
    WholeFolder(std::string src, std::string shown) : src_(std::move(src)), shown_(std::move(shown)) {}

    bool look(const std::string& src, std::size_t levels_left, std::set<std::string>& not_movable);
    void report_folder(const std::string& src, const std::string& shown, std::size_t& folder,
                       PathList& placed) const;

    // What was found, kept compactly (a product's new folder may hold 100,000 files): the
    // names one after another in one text, the lines rebuilt from them when reported. The
    // folders in the order they were looked through, each one's entries in listing order.
    struct Entry {
        std::uint32_t name_size;
        bool file;  // else a folder, looked through where it comes in folders_
    };
    struct Folder {
        std::size_t first_entry;
        std::size_t entries;
        std::size_t names_begin;  // where its entries' names start in names_
    };
    std::string src_;
    std::string shown_;
    std::vector<Folder> folders_;
    std::vector<Entry> entries_;
    std::string names_;
};
