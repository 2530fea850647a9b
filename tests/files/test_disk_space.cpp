/*
 * Checks the margin of disk space that has to stay free, first as plain arithmetic on made-up
 * sizes and then against a real folder's disk. The margin follows from the capacity, and whether a
 * body fits follows from the free space and that margin.
 */
#include "updater/files/disk_space.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::uint64_t mebibyte = 1024 * 1024;

}  // namespace

TEST(FreeSpaceMargin, IsOnePercentOfTheDiskBetweenOneAndSixtyFourMebibytes) {
    struct Case {
        std::uint64_t capacity;
        std::uint64_t margin;
    };
    // The rows at 100 and 6400 MiB sit exactly where 1 % meets the lower and the upper bound. A
    // capacity of 0 still gives the lower bound.
    const Case cases[] = {
        {0, mebibyte},
        {64 * mebibyte, mebibyte},          // 1 % would be 0.64 MiB
        {100 * mebibyte, mebibyte},
        {500 * mebibyte, 5 * mebibyte},
        {6400 * mebibyte, 64 * mebibyte},
        {100'000 * mebibyte, 64 * mebibyte},  // 1 % would be about 1 GiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        EXPECT_EQ(free_space_margin(c.capacity), c.margin);
    }
}

TEST(FreeSpaceMargin, ABodyFitsOnlyWithTheMarginLeftFree) {
    const DiskSpace space{500 * mebibyte, 20 * mebibyte};
    const std::uint64_t margin = free_space_margin(space.capacity);  // 5 MiB
    // 20 MiB free less the 5 MiB margin leaves exactly 15 MiB, so one byte more no longer fits.
    EXPECT_TRUE(fits_with_margin(space, 15 * mebibyte, margin));
    EXPECT_FALSE(fits_with_margin(space, 15 * mebibyte + 1, margin));
    // Only 4 MiB are free against a margin of 5. The sizes are unsigned, so a plain subtraction
    // would wrap round to a huge room.
    EXPECT_FALSE(fits_with_margin(DiskSpace{500 * mebibyte, 4 * mebibyte}, 0, margin))
        << "a disk already inside its margin takes nothing";
    EXPECT_TRUE(fits_with_margin(space, 19 * mebibyte, mebibyte)) << "a given margin";
    EXPECT_EQ(room_left_text("/inst/my_tmp", space, margin),
              "the disk of /inst/my_tmp has 20.0 MiB free, 5.0 MiB of which stay free for other "
              "programs");
}

TEST(DiskSpaceOf, AFolderTellsItsDisk) {
    const TempDir dir;
    const std::optional<DiskSpace> space = disk_space(dir.str());
    ASSERT_TRUE(space);
    // The real sizes differ between machines, so only their relation can be checked.
    EXPECT_GT(space->capacity, 0u);
    EXPECT_LE(space->available, space->capacity);
}
