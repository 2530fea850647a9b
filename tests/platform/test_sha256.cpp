/*
 * Checks the SHA-256 sum against known digests, comparing them as lowercase hex text. The
 * table-driven test feeds each message in pieces, so the sum has to carry a part-filled block from
 * one update to the next. The other tests cover the object's life: a reset, more input after a
 * digest was read, and a move halfway through a message.
 */
#include "updater/platform/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

std::string hex(const Sha256::Digest& digest) {
    std::string text;
    for (const unsigned char byte : digest) {
        // Two hex digits and the terminating null that snprintf writes.
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        text += two;
    }
    return text;
}

// Feeds `bytes` in pieces of the given sizes, taken in turn until the bytes run out.
void update_in_pieces(Sha256& sha, std::string_view bytes, const std::vector<std::size_t>& pieces) {
    // The last piece is cut to what is left: 56 bytes in {7, 1, 13} go in as 7, 1, 13, 7, 1, 13,
    // 7, 1, 6. An empty message makes no update call at all. `pieces` needs at least one non-zero
    // size, or the loop divides by zero or does not end.
    for (std::size_t turn = 0; !bytes.empty(); ++turn) {
        const std::size_t piece = std::min(bytes.size(), pieces[turn % pieces.size()]);
        sha.update(bytes.substr(0, piece));
        bytes.remove_prefix(piece);
    }
}

struct Vector {
    const char* name;
    std::string message;
    std::vector<std::size_t> pieces;
    const char* sha256;
};

// FIPS 180-2's examples. The 56-byte message leaves no room for its length in the first
// block, so its padding makes a second one; odd pieces cross every block boundary.
const std::string abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// The rows hold plain pointers to the digests, which stay valid because abc_sha256 and the
// literals outlive the returned vector.
std::vector<Vector> vectors() {
    return {
        {"empty", "", {1}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc whole", "abc", {3}, abc_sha256.c_str()},
        {"abc byte by byte", "abc", {1}, abc_sha256.c_str()},
        {"two blocks whole", two_blocks, {56},
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"two blocks in odd pieces", two_blocks, {7, 1, 13},
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a in odd pieces", std::string(1'000'000, 'a'), {1, 63, 65, 4'097, 65'537},
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
}

TEST(Sha256, KnownVectors) {
    for (const Vector& vector : vectors()) {
        Sha256 sha;
        update_in_pieces(sha, vector.message, vector.pieces);
        EXPECT_EQ(hex(sha.digest()), vector.sha256) << vector.name;
    }
}

TEST(Sha256, ResetForgetsWhatCameBefore) {
    Sha256 sha;
    sha.update("a partial download that was started over");
    sha.digest();
    sha.reset();
    sha.update("abc");
    EXPECT_EQ(hex(sha.digest()), abc_sha256);
}

TEST(Sha256, ReadingTheDigestLetsMoreFollow) {
    Sha256 sha;
    sha.update("ab");
    EXPECT_EQ(hex(sha.digest()), "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603");
    // Reaching the sum of "abc" here shows that digest() left the running state of "ab" open.
    sha.update("c");
    EXPECT_EQ(hex(sha.digest()), abc_sha256);
}

TEST(Sha256, AMovedSumGoesOn) {
    Sha256 sha;
    sha.update("ab");
    Sha256 moved = std::move(sha);
    moved.update("c");
    EXPECT_EQ(hex(moved.digest()), abc_sha256);
}

}  // namespace
