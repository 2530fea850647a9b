#include "copy_dir.h"

#include "file_copy.h"
#include "file_time.h"
#include "folder_bounds.h"
#include "folders.h"
#include "whole_folder.h"
#include "updater/log/log.h"
#include "updater/platform/file_identity.h"
#include "updater/platform/files.h"
#include "updater/platform/fs_path.h"
#include "updater/platform/open_folder.h"

#include <exception>
#include <optional>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Far deeper than any product's folders. Deeper ones are not copied: each level's log lines
// and paths grow with the depth, so an archive of one absurdly deep member would cost time
// and memory that grow faster than its size.
constexpr std::size_t max_folder_depth = 256;

// A destination folder as the log shows it, and the path the merge reaches it by: through the
// open folder above it, so that a link swapped in after that folder was checked is not
// followed.
struct Destination {
    std::string shown;
    std::string reach;
};

// A destination folder held open, checked, and written into.
struct OpenDestination {
    std::string shown;
    OpenFolder folder;

    Destination entry(const std::string& name) const {
        return {shown + "/" + name, folder.entry_path(name)};
    }

    // What is logged names the destination as shown, never the path it was reached by.
    std::string shown_text(std::string text) const {
        const std::string& reach = folder.entry_prefix();
        const std::string shown_prefix = shown + "/";
        for (std::size_t at = text.find(reach); at != std::string::npos;
             at = text.find(reach, at + shown_prefix.size())) {
            text.replace(at, reach.size(), shown_prefix);
        }
        return text;
    }
};

class FolderMerge {
public:
    FolderMerge(PlaceFiles how, const FilesInPlace& in_place) : how_(how), in_place_(in_place) {}

    void merge_top(const std::string& src, const std::string& dst) {
        const std::vector<std::string> flist = list_and_make(src, dst, nullptr);
        std::optional<OpenDestination> installation;
        try {
            OpenFolder folder(dst);
            bounds_.emplace(folder.resolved_path(), OpenFolder(src).resolved_path());
            installation.emplace(OpenDestination{dst, std::move(folder)});
        } catch (const std::system_error& failure) {
            tPrint(failure);
            outcome_.not_placed.push_back(dst);
            return;
        }
        merge_into(src, flist, *installation);
    }

    MergeOutcome outcome() && { return std::move(outcome_); }

private:
    // Lists the source (logging the listing) and makes the destination folder. A failure to
    // make it is only logged: mostly the folder exists already, and opening it tells. `above`,
    // the open folder the destination lies in (none at the top), names paths in the log.
    static std::vector<std::string> list_and_make(const std::string& src, const std::string& reach,
                                                  const OpenDestination* above) {
        const std::vector<std::string> flist = list_names(src);
        tPrint(flist);
        try {
            create_folder(reach);
        } catch (const std::exception& failure) {
            tPrint(above != nullptr ? above->shown_text(describe(failure)) : describe(failure));
        }
        return flist;
    }

    void merge(const std::string& src, const Destination& dst, const OpenDestination& above) {
        if (how_ == PlaceFiles::move && moved_whole(src, dst)) {
            return;
        }
        const std::vector<std::string> flist = list_and_make(src, dst.reach, &above);
        std::optional<OpenDestination> opened = open_checked(dst, above);
        if (!opened) {
            outcome_.not_placed.push_back(dst.shown);
            return;
        }
        merge_into(src, flist, *opened);
    }

    // A folder the destination lacks altogether (a new product's, a new plugin's) is moved
    // in one step rather than file by file: one rename instead of thousands. It lands inside
    // the destination folder already checked, and is logged and counted as if merged file by
    // file. Anything that would make the two differ, and it is merged file by file. (No file
    // below it can be one left in place: the destination has no file there.)
    bool moved_whole(const std::string& src, const Destination& dst) {
        std::error_code error;
        if (not_movable_.contains(src) ||
            fs::symlink_status(fs_path(dst.reach), error).type() != fs::file_type::not_found) {
            return false;
        }
        const std::optional<WholeFolder> whole =
            WholeFolder::look_through(src, dst.shown, max_folder_depth - depth_, not_movable_);
        if (!whole || !move_folder_where_absent(src, dst.reach)) {
            return false;
        }
        whole->report(outcome_.placed);
        return true;
    }

    // Opens the destination and checks where it really lies: the folder checked is the one
    // written into. Logs why when it must not be written into.
    std::optional<OpenDestination> open_checked(const Destination& dst, const OpenDestination& above) const {
        try {
            OpenDestination opened{dst.shown, OpenFolder(dst.reach)};
            if (const auto why = bounds_->refusal(dst.shown, opened.folder.resolved_path())) {
                tPrint(*why);
                return std::nullopt;
            }
            return opened;
        } catch (const std::system_error& failure) {
            tPrint(above.shown_text(describe(failure)));
            return std::nullopt;
        }
    }

    void merge_into(const std::string& src, const std::vector<std::string>& flist,
                    const OpenDestination& dst) {
        const std::optional<FileIdentity> opened = file_identity(src);
        if (opened) {
            open_folders_.insert(*opened);
        }
        for (const std::string& f : flist) {
            const std::string fname = src + "/" + f;
            const fs::path entry = fs_path(fname);
            std::error_code ignored;
            if (fs::is_regular_file(entry, ignored)) {
                tPrint("Copying " + fname + " to " + dst.shown);
                place_logged(fname, f, dst);
            } else if (fs::is_directory(entry, ignored) && !leads_back(fname)) {
                merge_below(fname, dst.entry(f), dst);
            }
        }
        if (opened) {
            open_folders_.erase(*opened);
        }
    }

    void merge_below(const std::string& src, const Destination& dst, const OpenDestination& above) {
        if (depth_ == max_folder_depth) {
            tPrint(src + ": more than " + std::to_string(max_folder_depth) +
                   " folder levels deep, not copied");
            outcome_.not_placed.push_back(dst.shown);
            return;
        }
        ++depth_;
        merge(src, dst, above);
        --depth_;
    }

    static std::vector<std::string> list_names(const std::string& src) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs_path(src))) {
            names.push_back(utf8_text(entry.path().filename()));
        }
        return names;
    }

    void place_logged(const std::string& from, const std::string& name, const OpenDestination& folder) {
        const Destination to = folder.entry(name);
        try {
            place(from, to.reach);
            outcome_.placed.add(folder.shown, name);
        } catch (const std::exception& failure) {
            tPrint(folder.shown_text(describe(failure)));
            outcome_.not_placed.push_back(to.shown);
        }
    }

    void place(const std::string& from, const std::string& to) const {
        if (left_in_place(from, to)) {
            return;
        }
        // Only a file that is itself a regular file moves: renaming a link would install
        // the link, not the file it leads to.
        std::error_code ignored;
        if (how_ == PlaceFiles::move && fs::is_regular_file(fs::symlink_status(fs_path(from), ignored)) &&
            move_file_replacing(from, to)) {
            return;
        }
        copy_file_replacing(from, to);
    }

    // The file at `to` itself, not through a link, must still be the one `from` names: the
    // time is then set on the file that was compared, and nowhere else.
    bool left_in_place(const std::string& from, const std::string& to) const {
        const auto kept = in_place_.find(from);
        if (kept == in_place_.end()) {
            return false;
        }
        std::error_code error;
        if (!fs::is_regular_file(fs::symlink_status(fs_path(to), error))) {
            return false;
        }
        const std::optional<FileIdentity> source = file_identity(from);
        if (!source || source != file_identity(to)) {
            return false;
        }
        if (kept->second) {
            fs::last_write_time(fs_path(to), file_time_of(*kept->second));
        }
        return true;
    }

    // Whether the folder `fname` is one of the folders being copied around it (reached
    // through a folder link), which would make the copy recurse for ever.
    bool leads_back(const std::string& fname) const {
        const std::optional<FileIdentity> folder = file_identity(fname);
        return folder && open_folders_.contains(*folder);
    }

    PlaceFiles how_;
    const FilesInPlace& in_place_;
    std::optional<FolderBounds> bounds_;
    std::set<FileIdentity> open_folders_;
    std::set<std::string> not_movable_;  // source folders found not movable in one step
    std::size_t depth_ = 0;  // below the folder the merge started from
    MergeOutcome outcome_;
};

}  // namespace

void copy_dir_contents(const std::string& src, const std::string& dst) {
    merge_dir_contents(src, dst, PlaceFiles::copy);
}

MergeOutcome merge_dir_contents(const std::string& src, const std::string& dst, PlaceFiles how,
                                const FilesInPlace& in_place) {
    FolderMerge merge(how, in_place);
    merge.merge_top(src, dst);
    return std::move(merge).outcome();
}
