/*
 * Checks two readings of a zip member's metadata: the permission bits in its attributes and the
 * modification time in its extended timestamp field. Each reading has a table of cases run by one
 * parameterised test, and both functions under test answer with an empty optional when the data
 * holds nothing to use. The case names become GoogleTest names, so within a table they must be
 * unique and made of letters, digits and underscores.
 */
#include "updater/archive/member_attributes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The system decides how the attributes are read: 0100755u << 16 gives 0755 under unix_system and
// nothing under dos_system.
constexpr std::uint8_t unix_system = 3;
constexpr std::uint8_t dos_system = 0;
constexpr std::uint8_t ntfs_system = 10;

struct PermissionCase {
    std::string test_name;
    std::uint8_t system;
    std::uint32_t attributes;
    std::optional<unsigned> permissions;
};

std::ostream& operator<<(std::ostream& out, const PermissionCase& c) {
    return out << c.test_name;
}

class MemberPermissions : public testing::TestWithParam<PermissionCase> {};

TEST_P(MemberPermissions, KeepOnlyTheReadWriteAndExecuteBitsOfUnixFiles) {
    const PermissionCase& c = GetParam();
    EXPECT_EQ(member_permissions(c.system, c.attributes), c.permissions);
}

// The Unix mode sits in the upper 16 bits. For 0107755u << 16 it is 0107755, of which the low nine
// bits, 0755, are kept. A link (0120000), a folder (040000) or a mode of zero gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Attributes, MemberPermissions,
    testing::Values(
        PermissionCase{"unix_regular_file", unix_system, 0100644u << 16, 0644u},
        PermissionCase{"unix_executable", unix_system, 0100755u << 16, 0755u},
        PermissionCase{"setuid_setgid_sticky_dropped", unix_system, 0107755u << 16, 0755u},
        PermissionCase{"no_file_type_stored", unix_system, 0640u << 16, 0640u},
        PermissionCase{"dos_bits_in_the_low_byte_ignored", unix_system, (0100600u << 16) | 0x21,
                       0600u},
        PermissionCase{"unix_without_any_mode", unix_system, 0x20, std::nullopt},
        PermissionCase{"link", unix_system, 0120777u << 16, std::nullopt},
        PermissionCase{"folder", unix_system, 040755u << 16, std::nullopt},
        PermissionCase{"made_on_dos", dos_system, 0100755u << 16, std::nullopt},
        PermissionCase{"made_on_ntfs", ntfs_system, 0x20, std::nullopt}),
    [](const testing::TestParamInfo<PermissionCase>& test) { return test.param.test_name; });

struct TimestampCase {
    std::string test_name;
    std::vector<std::uint8_t> field;
    std::optional<std::int64_t> mtime;
};

std::ostream& operator<<(std::ostream& out, const TimestampCase& c) {
    return out << c.test_name;
}

class ExtendedTimestamp : public testing::TestWithParam<TimestampCase> {};

TEST_P(ExtendedTimestamp, GivesTheModificationTime) {
    const TimestampCase& c = GetParam();
    EXPECT_EQ(extended_timestamp_mtime(c.field), c.mtime);
}

// Bit 0 of the first byte announces the modification time, four bytes with the least significant
// first, read as signed: FF FF FF FF is -1. Five bytes are enough even if the flags name more
// times.
INSTANTIATE_TEST_SUITE_P(
    Fields, ExtendedTimestamp,
    testing::Values(
        // 0x5F5E1001 = 1600000001
        TimestampCase{"mtime_only", {0x01, 0x01, 0x10, 0x5E, 0x5F}, 1600000001},
        TimestampCase{"local_field_with_access_time",
                      {0x03, 0x01, 0x10, 0x5E, 0x5F, 0xAA, 0xBB, 0xCC, 0x0D},
                      1600000001},
        TimestampCase{"central_field_flags_name_more_than_it_holds",
                      {0x07, 0x01, 0x10, 0x5E, 0x5F},
                      1600000001},
        TimestampCase{"before_1970_is_negative", {0x01, 0xFF, 0xFF, 0xFF, 0xFF}, -1},
        TimestampCase{"no_mtime_flag", {0x02, 0x01, 0x10, 0x5E, 0x5F}, std::nullopt},
        TimestampCase{"too_short", {0x01, 0x01, 0x10, 0x5E}, std::nullopt},
        TimestampCase{"empty", {}, std::nullopt}),
    [](const testing::TestParamInfo<TimestampCase>& test) { return test.param.test_name; });

}  // namespace
