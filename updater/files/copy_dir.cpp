#include "copy_dir.h"

#include "file_copy.h"
#include "folders.h"
#include "updater/log/log.h"
#include "updater/platform/file_identity.h"
#include "updater/platform/files.h"
#include "updater/platform/fs_path.h"

#include <exception>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Far deeper than any product's folders. Deeper ones are not copied: each level's log lines
// and paths grow with the depth, so an archive of one absurdly deep member would cost time
// and memory that grow faster than its size.
constexpr std::size_t max_folder_depth = 256;

class FolderMerge {
public:
    explicit FolderMerge(PlaceFiles how) : how_(how) {}

    void merge(const std::string& src, const std::string& dst) {
        const std::vector<std::string> flist = list_names(src);
        tPrint(flist);
        try {
            create_folder(dst);
        } catch (const std::exception& failure) {
            tPrint(failure);
        }
        const std::optional<FileIdentity> opened = file_identity(src);
        if (opened) {
            open_folders_.insert(*opened);
        }
        for (const std::string& f : flist) {
            const std::string fname = src + "/" + f;
            const fs::path entry = fs_path(fname);
            std::error_code ignored;
            if (fs::is_regular_file(entry, ignored)) {
                tPrint("Copying " + fname + " to " + dst);
                place_logged(fname, dst + "/" + f);
            } else if (fs::is_directory(entry, ignored) && !leads_back(fname)) {
                merge_below(fname, dst + "/" + f);
            }
        }
        if (opened) {
            open_folders_.erase(*opened);
        }
    }

    MergeOutcome outcome() && { return std::move(outcome_); }

private:
    void merge_below(const std::string& src, const std::string& dst) {
        if (depth_ == max_folder_depth) {
            tPrint(src + ": more than " + std::to_string(max_folder_depth) +
                   " folder levels deep, not copied");
            outcome_.not_placed.push_back(dst);
            return;
        }
        ++depth_;
        merge(src, dst);
        --depth_;
    }

    static std::vector<std::string> list_names(const std::string& src) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs_path(src))) {
            names.push_back(utf8_text(entry.path().filename()));
        }
        return names;
    }

    void place_logged(const std::string& from, const std::string& to) {
        try {
            place(from, to);
            outcome_.placed.push_back(to);
        } catch (const std::exception& failure) {
            tPrint(failure);
            outcome_.not_placed.push_back(to);
        }
    }

    void place(const std::string& from, const std::string& to) const {
        // Only a file that is itself a regular file moves: renaming a link would install
        // the link, not the file it leads to.
        std::error_code ignored;
        if (how_ == PlaceFiles::move && fs::is_regular_file(fs::symlink_status(fs_path(from), ignored)) &&
            move_file_replacing(from, to)) {
            return;
        }
        copy_file_replacing(from, to);
    }

    // Whether the folder `fname` is one of the folders being copied around it (reached
    // through a folder link), which would make the copy recurse for ever.
    bool leads_back(const std::string& fname) const {
        const std::optional<FileIdentity> folder = file_identity(fname);
        return folder && open_folders_.contains(*folder);
    }

    PlaceFiles how_;
    std::set<FileIdentity> open_folders_;
    std::size_t depth_ = 0;  // below the folder the merge started from
    MergeOutcome outcome_;
};

}  // namespace

void copy_dir_contents(const std::string& src, const std::string& dst) {
    merge_dir_contents(src, dst, PlaceFiles::copy);
}

MergeOutcome merge_dir_contents(const std::string& src, const std::string& dst, PlaceFiles how) {
    FolderMerge merge(how);
    merge.merge(src, dst);
    return std::move(merge).outcome();
}
