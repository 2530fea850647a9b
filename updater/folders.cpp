/*
 * Makes a folder whose parent must exist, and turns the quiet "already there" result into an
 * exception.
 */
#include "folders.h"

#include "fs_path.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

void create_folder(const std::string& path) {
    if (!fs::create_directory(fs_path(path))) {
        throw fs::filesystem_error("cannot create folder", fs_path(path),
                                   std::make_error_code(std::errc::file_exists));
    }
}
