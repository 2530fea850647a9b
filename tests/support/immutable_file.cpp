/*
 * Sets a file's immutable flag through the inode flag ioctls on construction and clears it on
 * release or destruction, with `set_` remembering whether there is still something to clear.
 */
#include "support/immutable_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Sets or clears the flag; the errno of the failure, or 0.
int change_immutable_flag(const std::filesystem::path& path, bool set) {
    // Read access is enough for the flag ioctls, and clearing needs it: an immutable file cannot
    // be opened for writing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return errno;
    }
    int flags = 0;
    int error = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        // Kept before close(), which may overwrite errno.
        error = errno;
    } else {
        // Starts from the flags just read, so that the file's other flags survive.
        flags = set ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
            error = errno;
        }
    }
    ::close(fd);
    return error;
}

}  // namespace

ImmutableFile::ImmutableFile(std::filesystem::path path) : path_(std::move(path)) {
    if (const int error = change_immutable_flag(path_, true); error != 0) {
        throw std::runtime_error("cannot make " + path_.string() + " immutable: " +
                                 std::strerror(error));
    }
    set_ = true;
}

ImmutableFile::~ImmutableFile() { release(); }

void ImmutableFile::release() {
    if (set_) {
        change_immutable_flag(path_, false);
        set_ = false;
    }
}
