#include "file_read.h"

#include "updater/platform/fs_path.h"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace {

std::string failure(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " +
           (error != 0 ? std::generic_category().message(error) : "unknown error");
}

}  // namespace

std::optional<std::string> read_file_bytes(const std::string& path, std::string& reason,
                                           std::uint64_t limit) {
    errno = 0;
    std::ifstream in(fs_path(path), std::ios::binary);
    if (!in) {
        reason = failure("cannot open", path, errno);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    while ((in.read(buffer, sizeof buffer) || in.gcount() > 0) && bytes.size() <= limit) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    // A folder opens on POSIX and fails only here.
    if (in.bad()) {
        reason = failure("cannot read", path, errno);
        return std::nullopt;
    }
    return bytes;
}
