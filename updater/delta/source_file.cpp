/*
 * Reads chosen spans of one file, whose size is measured once at opening, and passes them to a
 * sink in pieces that fit the buffer.
 */
#include "source_file.h"

#include <algorithm>
#include <stdexcept>

SourceFile::SourceFile(const std::string& path) : path_(path), in_(path) {
    if (!in_) {
        throw std::runtime_error("cannot open " + path + ": " + in_.failure());
    }
    const std::streamoff end = in_.seekg(0, std::ios::end).tellg();
    if (end < 0) {
        throw std::runtime_error("cannot open " + path + ": its size cannot be told");
    }
    size_ = static_cast<std::uint64_t>(end);
}

bool SourceFile::read(std::uint64_t offset, std::uint64_t count, std::span<char> buffer,
                      const ByteSink& sink) {
    // An earlier read that hit the end leaves the stream failed, and seekg would then fail too.
    in_.clear();
    if (!in_.seekg(static_cast<std::streamoff>(offset))) {
        return false;
    }
    while (count > 0) {
        const auto wanted =
            static_cast<std::streamsize>(std::min<std::uint64_t>(count, buffer.size()));
        // A short read counts as failure: its bytes never reach the sink, though earlier pieces
        // already have.
        if (!in_.read(buffer.data(), wanted)) {
            return false;
        }
        sink(std::string_view(buffer.data(), static_cast<std::size_t>(wanted)));
        count -= static_cast<std::uint64_t>(wanted);
    }
    return true;
}
