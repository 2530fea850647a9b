#pragma once

#include "updater/archive/archive_index.h"
#include "updater/delta/range_plan.h"

#include <filesystem>
#include <string>
#include <vector>

// Where a test archive's members lie, read from its central directory as a publisher's index
// maker would: the tests then need no index reader or writer but their own.
struct ZipLayout {
    ArchiveIndex index;
    std::string literal;             // the bytes outside the members' data, in order
    std::vector<std::string> names;  // of index.members, in their order

    // The span of the named member's compressed data.
    ByteRange data_of(const std::string& name) const;
};

// The layout of the ZIP archive `bytes` (no ZIP64, no archive comment). Throws
// std::runtime_error when the bytes do not read as such an archive.
ZipLayout zip_layout(const std::string& bytes);

// Writes `layout`'s index in the binary form archive_index.h describes to `path` and sets
// index.literal_offset to where its literal bytes start there.
void write_index_file(const std::filesystem::path& path, ZipLayout& layout);

// The SHA-256 of `bytes`, as the index holds it.
Sha256Bytes sha256_of(const std::string& bytes);
