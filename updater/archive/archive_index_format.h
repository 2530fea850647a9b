#pragma once

#include "archive_index.h"

#include <cstddef>
#include <string>
#include <string_view>

// The fixed-size parts of an index file (laid out in archive_index.h): the header and one
// record per member. The literal bytes follow the records as they are.

inline constexpr std::string_view index_magic{"UPDIDX", 6};
inline constexpr std::uint16_t index_format_version = 1;
// magic, version, archive size and SHA-256, member count, literal byte count
inline constexpr std::size_t index_header_bytes = 6 + 2 + 8 + 32 + 4 + 8;
// offset, size, CRC-32, SHA-256
inline constexpr std::size_t index_member_bytes = 8 + 8 + 4 + 32;

// The header of `index` (its version, sizes, digest, member count and literal byte count).
std::string encode_index_header(const ArchiveIndex& index);
std::string encode_index_member(const IndexedMember& member);

// What a header of index_header_bytes bytes says, magic and version unchecked; the member
// count goes to `member_count`, the members stay empty.
ArchiveIndex decode_index_header(std::string_view header, std::uint32_t& member_count);
IndexedMember decode_index_member(std::string_view record);
