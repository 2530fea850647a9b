/*
 * Reads files of known size back through read_file_bytes with different limits. A file over the
 * limit is no failure: the result is one byte longer than the limit, which tells the caller that
 * there was more.
 */
#include "updater/files/file_read.h"

#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "updater/platform/fs_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// Drops the reason, so a failed read reaches the test only as an empty optional.
std::optional<std::string> read_capped(const TempDir& dir, const std::string& content,
                                       std::uint64_t limit) {
    const std::string path = utf8_text(dir / "file.bin");
    write_file(fs_path(path), content);
    std::string reason;
    return read_file_bytes(path, reason, limit);
}

}  // namespace

TEST(FileRead, ReadsTheWholeFile) {
    const TempDir dir;
    const std::string content(200'000, 'x');
    // The largest limit for which limit + 1 still fits in 64 bits.
    EXPECT_EQ(read_capped(dir, content, UINT64_MAX - 1), content);
}

TEST(FileRead, ReadsAFileOfExactlyTheLimitWhole) {
    const TempDir dir;
    const std::string content(100'000, 'x');
    EXPECT_EQ(read_capped(dir, content, 100'000), content);
}

TEST(FileRead, StopsOneByteBeyondTheLimit) {
    // One tiny limit and one large one, against 300,000 bytes of content: 11 and 100,001 bytes
    // have to come back.
    for (const std::uint64_t limit : {std::uint64_t{10}, std::uint64_t{100'000}}) {
        SCOPED_TRACE(limit);
        const TempDir dir;
        const auto bytes = read_capped(dir, std::string(300'000, 'x'), limit);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), limit + 1);
    }
}

TEST(FileRead, NamesTheFileThatCannotBeOpened) {
    const TempDir dir;
    const std::string path = utf8_text(dir / "missing.bin");
    std::string reason;
    EXPECT_FALSE(read_file_bytes(path, reason));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The system's own error text after it is left open.
    EXPECT_EQ(reason.rfind("cannot open " + path + ": ", 0), 0u) << reason;
}
