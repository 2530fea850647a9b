#pragma once

#include "source_file.h"

#include <cstdint>
#include <span>
#include <string>

class ZipArchive;

// Where bytes of the archive being rebuilt lie on this machine: a member's compressed data
// in an old archive or a partial download, or a stretch of the index's literal bytes.
// Offsets count from the first of them.
class ArchiveBytes {
public:
    virtual ~ArchiveBytes() = default;
    // Hands bytes [from, to) to `sink` in pieces no larger than `buffer`. Returns false when
    // the source ends or cannot be read before `to`.
    virtual bool read(std::uint64_t from, std::uint64_t to, std::span<char> buffer,
                      const ByteSink& sink) = 0;
    // Names the source in a message: "member NAME of PATH", "PATH at byte N".
    virtual std::string where() const = 0;
};

// Bytes of a file from a given offset on.
class FileBytes : public ArchiveBytes {
public:
    FileBytes(SourceFile& file, std::uint64_t offset) : file_(file), offset_(offset) {}
    bool read(std::uint64_t from, std::uint64_t to, std::span<char> buffer,
              const ByteSink& sink) override;
    std::string where() const override;

private:
    SourceFile& file_;
    std::uint64_t offset_;
};

// A member's data as a ZIP archive holds it, compressed.
class ZipMemberBytes : public ArchiveBytes {
public:
    ZipMemberBytes(const ZipArchive& archive, std::string path, std::uint64_t member)
        : archive_(archive), path_(std::move(path)), member_(member) {}
    bool read(std::uint64_t from, std::uint64_t to, std::span<char> buffer,
              const ByteSink& sink) override;
    std::string where() const override;

private:
    const ZipArchive& archive_;
    std::string path_;
    std::uint64_t member_;
};
