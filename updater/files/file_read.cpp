#include "file_read.h"

#include "regular_file_stream.h"

#include <cerrno>
#include <system_error>

namespace {

std::string failure(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " +
           (error != 0 ? std::generic_category().message(error) : "unknown error");
}

// How much the next read may take so that `held` bytes grow to at most `limit` + 1.
std::streamsize next_read_size(std::uint64_t held, std::uint64_t limit, std::size_t buffer_size) {
    const std::uint64_t room = limit + 1 - held;
    return static_cast<std::streamsize>(room < buffer_size ? room : buffer_size);
}

}  // namespace

std::optional<std::string> read_file_bytes(const std::string& path, std::string& reason,
                                           std::uint64_t limit) {
    RegularFileStream in(path);
    if (!in) {
        reason = "cannot open " + path + ": " + in.failure();
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    errno = 0;
    // Never more than one byte beyond the limit, also from a file that grows meanwhile.
    while (bytes.size() <= limit &&
           (in.read(buffer, next_read_size(bytes.size(), limit, sizeof buffer)) ||
            in.gcount() > 0)) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        reason = failure("cannot read", path, errno);
        return std::nullopt;
    }
    return bytes;
}
