#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where each member's compressed data lies in a ZIP archive, read from the archive's own
// records. libzip finds these offsets but does not give them out, and the archive index needs
// them to cut an archive into its members' data and the bytes around it. Only what that
// takes is read: the end record (ZIP64's when there is one), the central directory and each
// member's local header; ZipArchive (libzip) stays the reader of everything else.

struct ZipDataExtent {
    std::uint64_t data_offset = 0;  // of its compressed data, right after its local header
    std::uint64_t compressed_size = 0;
    std::uint32_t crc = 0;  // of its content, as the central directory lists it
};

struct ZipLayout {
    std::uint64_t archive_size = 0;
    // In the central directory's order, which is the order of libzip's member indexes.
    std::vector<ZipDataExtent> members;
};

// Reads the layout of the ZIP archive at `path` (UTF-8), one record at a time. Throws
// ZipError naming the record that is missing or malformed.
ZipLayout read_zip_layout(const std::string& path);
