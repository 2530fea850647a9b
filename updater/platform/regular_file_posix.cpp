#include "regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "something else";
}

std::string system_reason(int error) { return std::generic_category().message(error); }

}  // namespace

int open_regular_file(const std::string& path, std::string& failure) {
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and so does a device
    // that would wait for a line or a medium. O_NOCTTY: a terminal never becomes ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A socket cannot be opened at all (ENXIO).
        failure = system_reason(errno);
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        failure = system_reason(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        failure = kind_of(status.st_mode) + ", not a regular file";
        ::close(fd);
        return -1;
    }
    // A regular file's reads never wait anyway; the flag goes so that no reader ever sees
    // EAGAIN.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        failure = system_reason(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

void close_regular_file(int descriptor) { ::close(descriptor); }
