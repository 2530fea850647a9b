#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// An index describes one published ZIP archive so that a program holding some of its
// members' compressed bytes (in an older archive, or in a download cut short) can rebuild it
// byte for byte and fetch only the rest. Binary, little-endian, version 1:
//
//   magic "UPDIDX" (6 bytes), version (u16)
//   archive size (u64), the archive's SHA-256 (32 bytes)
//   member count (u32), literal byte count (u64)
//   per member, ordered by offset, none overlapping another:
//     offset of its compressed data in the archive (u64), compressed size (u64),
//     CRC-32 of its content (u32), SHA-256 of its compressed data (32 bytes)
//   the literal bytes: every byte of the archive outside the members' compressed data (local
//   headers, data descriptors, the central directory and its end record), in order.
//
// The members' sizes and the literal byte count add up to the archive's size, and the file
// ends right after the literal bytes.

using Sha256Bytes = std::array<unsigned char, 32>;

struct IndexedMember {
    std::uint64_t offset = 0;  // of its compressed data in the archive
    std::uint64_t size = 0;    // compressed
    std::uint32_t crc = 0;     // of the content, as the central directory lists it
    Sha256Bytes sha256{};      // of the compressed data
};

struct ArchiveIndex {
    std::uint16_t version = 1;
    std::uint64_t archive_size = 0;
    Sha256Bytes archive_sha256{};
    std::vector<IndexedMember> members;  // ordered by offset, disjoint
    std::uint64_t literal_offset = 0;    // where the literal bytes start in the index file
    std::uint64_t literal_size = 0;
};

// An index that cannot be used; the text says why, for a log line ("unknown version 2",
// "it is not an index", "members overlap at byte N"...).
class IndexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How large an index may be, written or read. A program downloads the index before it knows
// how much of the archive it holds, so the index must stay cheap beside the archive: at most
// half of it (a program holding every member then still saves half the download), though
// always up to 64 KiB, which costs no more than a request; and never more than 16 MiB, which
// bounds the download and the memory a hostile index can cost. The publisher writes no index
// above the limit, and the archive is then downloaded whole.
inline constexpr std::uint64_t max_index_bytes = 16 * 1024 * 1024;
inline constexpr std::uint64_t index_bytes_always_allowed = 64 * 1024;

// The largest index for an archive of `archive_size` bytes.
constexpr std::uint64_t max_index_bytes_for(std::uint64_t archive_size) {
    return std::min(max_index_bytes, std::max(index_bytes_always_allowed, archive_size / 2));
}

// Reads and checks the index at `path` (UTF-8): magic, version, its size against
// max_index_bytes_for its archive (before the member records are read), sizes that add up,
// members in order within the archive, the file's length. The literal bytes are not read:
// literal_offset and literal_size say where they lie in the file. Throws IndexError.
ArchiveIndex read_archive_index(const std::string& path);

// An archive whose index would be larger than max_index_bytes_for allows: it is published
// without one.
class IndexTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes the index of the ZIP archive at `archive_path` to `index_path`, complete or not at
// all, and returns what it says (its literal bytes are in the file). The archive is streamed,
// so memory stays flat in its size. Refuses an archive whose records libzip reads otherwise
// than the index would describe them, or whose members' data overlap. Throws IndexTooLarge,
// before reading the archive's data, when the index would be too large, and
// std::runtime_error naming what could not be read or written.
ArchiveIndex write_archive_index(const std::string& archive_path, const std::string& index_path);
