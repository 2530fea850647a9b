/*
 * Reads permission bits and a modification time from raw header values, giving nothing when the
 * header does not carry them.
 */
#include "member_attributes.h"

namespace {

constexpr std::uint8_t unix_system = 3;
constexpr unsigned file_type_mask = 0170000;
constexpr unsigned regular_file_type = 0100000;
constexpr unsigned permission_bits = 0777;
constexpr std::uint8_t mtime_present = 0x01;

}  // namespace

std::optional<unsigned> member_permissions(std::uint8_t made_by_system,
                                           std::uint32_t external_attributes) {
    // 0x81A40000 shifts down to 0100644: its type part is 0100000, a regular file, and the result
    // is 0644.
    const unsigned mode = external_attributes >> 16;
    if (made_by_system != unix_system || mode == 0) {
        return std::nullopt;
    }
    // Some tools store only the permission bits, without a file type.
    const unsigned type = mode & file_type_mask;
    if (type != 0 && type != regular_file_type) {
        return std::nullopt;
    }
    return mode & permission_bits;
}

std::optional<std::int64_t> extended_timestamp_mtime(std::span<const std::uint8_t> field) {
    if (field.size() < 5 || (field[0] & mtime_present) == 0) {
        return std::nullopt;
    }
    const std::uint32_t bits = std::uint32_t{field[1]} | std::uint32_t{field[2]} << 8 |
                               std::uint32_t{field[3]} << 16 | std::uint32_t{field[4]} << 24;
    // Signed before it widens to 64 bits: bytes ff ff ff ff give -1, a second before 1970, not
    // 4294967295.
    return static_cast<std::int32_t>(bits);
}
