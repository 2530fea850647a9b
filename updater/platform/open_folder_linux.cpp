#include "open_folder.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

// The kernel resolves /proc/self/fd/N to the open folder itself, not to the path it was opened
// by: every name below it reaches this folder's entries, so the descriptor's paths can go to
// the ordinary path-taking calls and still be race-free.
OpenFolder::OpenFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open the folder " + path);
    }
    handle_ = fd;
    prefix_ = "/proc/self/fd/" + std::to_string(fd) + "/";
}

OpenFolder::~OpenFolder() {
    if (handle_ != -1) {
        ::close(static_cast<int>(handle_));
    }
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : handle_(other.handle_), prefix_(std::move(other.prefix_)) {
    other.handle_ = -1;
}

std::string OpenFolder::resolved_path() const {
    const std::string link = prefix_.substr(0, prefix_.size() - 1);
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) == target.size()) {
        throw std::system_error(length < 0 ? errno : ENAMETOOLONG, std::generic_category(),
                                "cannot tell where an open folder lies");
    }
    target.resize(static_cast<std::size_t>(length));
    return target;
}

std::string OpenFolder::entry_path(const std::string& name) const { return prefix_ + name; }
