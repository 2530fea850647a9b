#pragma once

#include "raw_source.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

struct zip;
struct zip_file;

// libzip's report of an archive it cannot read: the text names what went wrong, not the
// archive.
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What unpacking needs to know of one member besides its content.
struct ZipMemberInfo {
    // As stored, converted to UTF-8 when the archive does not say it is UTF-8 already.
    std::string name;
    std::optional<std::uint64_t> size;
    // The size of its data as the archive holds it (compressed).
    std::optional<std::uint64_t> compressed_size;
    // The ZIP method number the member is compressed with (0 stored, 8 deflate, ...).
    std::uint16_t method = 0;
    // The CRC-32 of the member's bytes, as the central directory lists it.
    std::uint32_t crc = 0;
    // From member_permissions(): nothing means the bits a new file gets.
    std::optional<unsigned> permissions;
    // Seconds since 1970-01-01 UTC: the extended timestamp when the member has one, else
    // the DOS time (local time, 2 s steps) as libzip reads it.
    std::optional<std::int64_t> modified;
};

// One member's data opened for reading as the archive holds it: compressed as it was
// compressed. MemberDecoder decodes and checks it; libzip checks a stored member's CRC-32
// too, and throws ZipError at its end when it does not match.
class ZipMemberReader : public RawSource {
public:
    std::size_t read(std::span<char> buffer) override;

private:
    friend class ZipArchive;
    ZipMemberReader(zip_file* file, std::string name);

    struct Close {
        void operator()(zip_file* file) const;
    };
    std::unique_ptr<zip_file, Close> file_;
    std::string name_;
};

// A ZIP archive opened read-only. One object must not be used by two threads at once;
// threads each open their own on the same file.
class ZipArchive {
public:
    // Throws ZipError when the file cannot be read or is not a ZIP archive. `path` is UTF-8.
    explicit ZipArchive(const std::string& path);

    std::uint64_t member_count() const;
    // Throws ZipError.
    ZipMemberInfo member(std::uint64_t index) const;
    // The member's data as stored. Throws ZipError.
    ZipMemberReader open_raw_member(std::uint64_t index) const;

private:
    struct Discard {
        void operator()(zip* archive) const;
    };
    std::optional<std::int64_t> extended_mtime(std::uint64_t index) const;

    std::unique_ptr<zip, Discard> archive_;
};
