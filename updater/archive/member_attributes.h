#pragma once

#include <cstdint>
#include <optional>
#include <span>

// What an archive member's header says about the file beyond its content. Pure functions
// of the header's bytes, so the rules are tested without archives.

// The permission bits to create an unpacked member with: the read, write and execute bits
// (0777) of a regular file made on Unix (`made_by_system` is the high byte of "version made
// by", 3 for Unix, which keeps st_mode in the upper 16 bits of `external_attributes`).
// Never the set-user-ID, set-group-ID or sticky bits. Returns nothing when the archive
// carries no Unix mode (made elsewhere, or a mode of 0) or the member is not a regular file
// (a link is unpacked as a plain file holding its target, for which its mode means
// nothing): the file then gets the bits any new file gets.
std::optional<unsigned> member_permissions(std::uint8_t made_by_system,
                                           std::uint32_t external_attributes);

// The modification time, in seconds since 1970-01-01 UTC, held by an extended-timestamp
// extra field (ID 0x5455) of a local or central header: a flags byte (bit 0: modification
// time present) followed by the times as signed 32-bit little-endian numbers, modification
// time first. Returns nothing when the field carries no modification time or is too short.
std::optional<std::int64_t> extended_timestamp_mtime(std::span<const std::uint8_t> field);
