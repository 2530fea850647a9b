#include "source_file.h"

#include "updater/platform/fs_path.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

SourceFile::SourceFile(const std::string& path) : path_(path) {
    std::error_code error;
    // A folder has no file size, so it is refused here and not at the first read.
    size_ = std::filesystem::file_size(fs_path(path), error);
    if (!error) {
        errno = 0;
        in_.open(fs_path(path), std::ios::binary);
        if (!in_) {
            error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
        }
    }
    if (error) {
        throw std::runtime_error("cannot open " + path + ": " + error.message());
    }
}

bool SourceFile::read(std::uint64_t offset, std::uint64_t count, std::span<char> buffer,
                      const ByteSink& sink) {
    in_.clear();
    if (!in_.seekg(static_cast<std::streamoff>(offset))) {
        return false;
    }
    while (count > 0) {
        const auto wanted =
            static_cast<std::streamsize>(std::min<std::uint64_t>(count, buffer.size()));
        if (!in_.read(buffer.data(), wanted)) {
            return false;
        }
        sink(std::string_view(buffer.data(), static_cast<std::size_t>(wanted)));
        count -= static_cast<std::uint64_t>(wanted);
    }
    return true;
}
