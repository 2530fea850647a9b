#include "file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

struct FileLock::Held {
    int fd = -1;
    ~Held() {
        if (fd >= 0) {
            ::close(fd);  // closing the last descriptor releases the lock
        }
    }
};

std::optional<FileLock> FileLock::try_take(const std::string& path) {
    auto held = std::make_unique<Held>();
    held->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (held->fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + path);
    }
    // flock, not fcntl's record locks: those belong to the process, so a second open of the
    // same file in this process would take them again, and any close would drop them.
    if (::flock(held->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        throw std::system_error(errno, std::generic_category(), "cannot lock " + path);
    }
    return FileLock(std::move(held));
}

FileLock::FileLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;
