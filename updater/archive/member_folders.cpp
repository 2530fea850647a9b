#include "member_folders.h"

#include "updater/platform/fs_path.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

MemberFolders::MemberFolders(std::string root) : root_(std::move(root)) {}

void MemberFolders::make(const std::string& relative) {
    if (made_.contains(relative)) {
        return;
    }
    for (std::size_t end = relative.find('/'); end != std::string::npos;
         end = relative.find('/', end + 1)) {
        make_one(relative.substr(0, end));
    }
    make_one(relative);
}

void MemberFolders::make_one(const std::string& relative) {
    if (made_.contains(relative)) {
        return;
    }
    const fs::path path = fs_path(root_ + "/" + relative);
    std::error_code error;
    // False without an error when the name exists already, made by another thread, an
    // earlier member or an earlier run; only a real folder will do then.
    if (!fs::create_directory(path, error) && !error &&
        fs::symlink_status(path, error).type() != fs::file_type::directory && !error) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        throw fs::filesystem_error("cannot create folder", path, error);
    }
    made_.insert(relative);
}
