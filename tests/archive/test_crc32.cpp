/*
 * Holds crc32_after to the results of zlib's own crc32 over random bytes, to the published check
 * value, and to the rule that a CRC-32 passed back in continues over the next piece.
 */
#include "updater/archive/crc32.h"

#include "support/random_bytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>

namespace {

std::uint32_t zlib_crc32(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Lengths around the widths the fast paths fold (16, 64, 256 bytes) and beyond a buffer.
TEST(Crc32, EqualsZlibsOverEveryLength) {
    const std::string bytes = random_bytes(300'000);
    for (const std::size_t length :
         {0, 1, 3, 15, 16, 17, 63, 64, 65, 255, 256, 257, 4095, 65'537, 300'000}) {
        // Length 0 gives an empty piece, whose CRC-32 must be the starting value, 0.
        const std::string piece = bytes.substr(bytes.size() - length);
        EXPECT_EQ(crc32_after(0, piece), zlib_crc32(piece)) << length << " bytes";
    }
}

TEST(Crc32, TheStandardCheckValue) {
    EXPECT_EQ(crc32_after(0, std::string("123456789")), 0xCBF43926u);
}

// A member's bytes come in pieces of any size.
TEST(Crc32, ContinuesAcrossPieces) {
    const std::string bytes = random_bytes(100'003);
    for (const std::size_t cut : {1, 7, 64, 50'000, 100'002}) {
        // Starts from 0; the result is then the start for the rest. A cut at 100,002 leaves one
        // byte.
        const std::uint32_t first = crc32_after(0, std::string_view(bytes).substr(0, cut));
        EXPECT_EQ(crc32_after(first, std::string_view(bytes).substr(cut)), zlib_crc32(bytes))
            << "cut at " << cut;
    }
}

}  // namespace
