/*
 * Checks that a Sha256Stream's sum depends only on the bytes fed since construction or the last
 * reset(), not on how update() was split or whether hex() or digest() was read in between. The
 * known sum of "abc" anchors most cases; the pieces case compares with sha256_file_hex() over the
 * same bytes on disk.
 */
#include "updater/trust/sha256_stream.h"

#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "updater/trust/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// FIPS 180-2's example.
const std::string abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Sha256Stream, TheStandardExample) {
    Sha256Stream sha;
    sha.update("abc");
    EXPECT_EQ(sha.hex(), abc_sha256);
}

// A download's bytes arrive in pieces of any size; the sum is the file's.
TEST(Sha256Stream, PiecesSumAsTheWholeFileDoes) {
    const TempDir dir;
    const std::string bytes = random_bytes(200'003);
    write_file(dir / "archive.zip", bytes);
    // 200'003 is 3125 blocks of 64 bytes and 3 bytes more, so every piece size ends on a partial
    // block.
    for (const std::size_t piece : {1, 64, 65'536, 200'003}) {
        Sha256Stream sha;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            sha.update(std::string_view(bytes).substr(at, piece));
        }
        EXPECT_EQ(sha.hex(), sha256_file_hex((dir / "archive.zip").string())) << piece;
    }
}

TEST(Sha256Stream, TheDigestBytesAreTheHexDigits) {
    Sha256Stream sha;
    sha.update("abc");
    const auto digest = sha.digest();
    for (std::size_t at = 0; at < digest.size(); ++at) {
        // Byte 0 is the digits "ba", 186.
        EXPECT_EQ(digest[at], std::stoi(abc_sha256.substr(2 * at, 2), nullptr, 16)) << at;
    }
}

TEST(Sha256Stream, ResetForgetsWhatCameBefore) {
    Sha256Stream sha;
    sha.update("a partial file that was started over");
    sha.reset();
    sha.update("abc");
    EXPECT_EQ(sha.hex(), abc_sha256);
}

TEST(Sha256Stream, ReadingTheDigestLetsMoreFollow) {
    Sha256Stream sha;
    sha.update("ab");
    sha.hex();
    sha.digest();
    sha.update("c");
    EXPECT_EQ(sha.hex(), abc_sha256);
}

}  // namespace
