/*
 * Reads the kernel's /proc/self/exe link, which leads to the running executable however the
 * program was started.
 */
#include "self_path.h"

#include <filesystem>
#include <system_error>

std::string own_executable_path() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw std::system_error(error, "cannot find the program's own path");
    }
    return path.string();
}
