#pragma once

#include "updater/files/regular_file_stream.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// Takes the bytes a read hands on, piece by piece.
using ByteSink = std::function<void(std::string_view)>;

// A file on this machine read at chosen offsets (a download cut short, the index's literal
// bytes), through the caller's buffer so that memory stays the same for any file.
class SourceFile {
public:
    // Opens the file at `path` (UTF-8), a regular file only. Throws std::runtime_error
    // ("cannot open PATH: why").
    explicit SourceFile(const std::string& path);

    const std::string& path() const { return path_; }
    // As it was when opened.
    std::uint64_t size() const { return size_; }

    // Hands bytes [offset, offset + count) to `sink` in pieces no larger than `buffer`.
    // Returns false when the file ends or cannot be read before the last of them.
    bool read(std::uint64_t offset, std::uint64_t count, std::span<char> buffer,
              const ByteSink& sink);

private:
    std::string path_;
    RegularFileStream in_;
    std::uint64_t size_ = 0;
};
