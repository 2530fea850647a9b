#include "file_copy.h"

#include "atomic_file.h"
#include "updater/platform/file_times.h"
#include "updater/platform/files.h"
#include "updater/platform/fs_path.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// A temporary file that is removed when it goes away, unless it was moved into place.
class TempCopy {
public:
    // Copies `from` (content and permission bits) to a new temporary name beside `to`.
    TempCopy(const std::string& from, const std::string& to) {
        for (int attempt = 0;; ++attempt) {
            path_ = temp_path_beside(to);
            std::error_code error;
            fs::copy_file(fs_path(from), fs_path(path_), fs::copy_options::none, error);
            if (!error) {
                return;
            }
            if (error != std::errc::file_exists || attempt == 15) {
                if (error != std::errc::file_exists) {
                    discard();  // a copy that failed half-way may have left its file
                }
                throw fs::filesystem_error("cannot copy", fs_path(from), fs_path(to), error);
            }
        }
    }
    ~TempCopy() {
        if (!placed_) {
            discard();
        }
    }
    TempCopy(const TempCopy&) = delete;
    TempCopy& operator=(const TempCopy&) = delete;

    const std::string& path() const { return path_; }
    void placed() { placed_ = true; }

private:
    void discard() const {
        std::error_code ignored;
        fs::remove(fs_path(path_), ignored);
    }

    std::string path_;
    bool placed_ = false;
};

}  // namespace

void copy_file_replacing(const std::string& from, const std::string& to) {
    // Reading the source moves its access time, so its times are taken first.
    const FileTimes times = read_file_times(from);
    TempCopy copy(from, to);
    set_file_times(copy.path(), times);
    move_file_replacing(copy.path(), to);  // same folder, so always one file system
    copy.placed();
}
