#include "copy_dir.h"

#include "file_copy.h"
#include "folders.h"
#include "updater/log/log.h"
#include "updater/platform/files.h"
#include "updater/platform/fs_path.h"

#include <exception>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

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
        open_folders_.push_back(src);
        for (const std::string& f : flist) {
            const std::string fname = src + "/" + f;
            const fs::path entry = fs_path(fname);
            std::error_code ignored;
            if (fs::is_regular_file(entry, ignored)) {
                tPrint("Copying " + fname + " to " + dst);
                place_logged(fname, dst + "/" + f);
            } else if (fs::is_directory(entry, ignored) && !leads_back(fname)) {
                merge(fname, dst + "/" + f);
            }
        }
        open_folders_.pop_back();
    }

    MergeOutcome outcome() && { return std::move(outcome_); }

private:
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
        for (const std::string& open : open_folders_) {
            std::error_code error;
            if (fs::equivalent(fs_path(fname), fs_path(open), error)) {
                return true;
            }
        }
        return false;
    }

    PlaceFiles how_;
    std::vector<std::string> open_folders_;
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
