/*
 * Takes the identity from the device and inode numbers stat reports, and gives nothing when stat
 * fails.
 */
#include "file_identity.h"

#include <sys/stat.h>

std::optional<FileIdentity> file_identity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
}
