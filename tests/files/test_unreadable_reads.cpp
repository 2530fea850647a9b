// Reads by name take a regular file only: anything else at that name counts as unreadable,
// found so at once, never waited for.

#include "updater/files/file_read.h"
#include "updater/files/folders.h"
#include "updater/files/regular_file_stream.h"

#include "support/temp_dir.h"
#include "support/unreadable_entries.h"
#include "updater/platform/fs_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// Each kind of entry gets a folder of its own, so the same file name is free every time.
TEST(UnreadableReads, ReadFileBytesRefusesWhatIsNoRegularFileAndSaysWhatItIs) {
    for (const UnreadableEntry& entry : unreadable_entries()) {
        SCOPED_TRACE(entry.kind);
        const TempDir dir;
        const std::string path = utf8_text(dir / "registration.inf");
        entry.make(fs_path(path));
        std::optional<std::string> bytes;
        std::string reason;
        // Reading happens under this check because an ordinary open of a FIFO waits for a writer
        // and would hold up the whole test run.
        EXPECT_TRUE(returns_without_waiting(fs_path(path),
                                            [&] { bytes = read_file_bytes(path, reason); }));
        // The message is built only when the check fails, that is when bytes holds a value, so the
        // access through the arrow is valid.
        EXPECT_FALSE(bytes) << "read as " << bytes->size() << " bytes";
        // A socket cannot be opened at all: the system's reason stands for it.
        const std::string why =
            entry.kind == "a socket" ? "No such device or address" : entry.kind + ", not a regular file";
        EXPECT_EQ(reason, "cannot open " + path + ": " + why);
    }
}

// The stream must be in its failed state straight after construction, before any read, so that a
// caller can test it first and ask for the reason.
TEST(UnreadableReads, TheStreamStartsFailedAndTellsWhy) {
    for (const UnreadableEntry& entry : unreadable_entries()) {
        SCOPED_TRACE(entry.kind);
        const TempDir dir;
        const std::string path = utf8_text(dir / "app.zip");
        entry.make(fs_path(path));
        EXPECT_TRUE(returns_without_waiting(fs_path(path), [&] {
            RegularFileStream in(path);
            EXPECT_FALSE(in);
            EXPECT_FALSE(in.failure().empty());
        }));
    }
}

TEST(UnreadableReads, TheStreamReadsAndSeeksARegularFile) {
    const TempDir dir;
    const std::string path = utf8_text(dir / "app.zip");
    write_file(fs_path(path), "0123456789");
    RegularFileStream in(path);
    ASSERT_TRUE(in) << in.failure();
    EXPECT_EQ(in.seekg(0, std::ios::end).tellg(), 10);
    char bytes[4] = {};
    // Four bytes from offset 6 end exactly at the file's size of 10. The read succeeds without
    // touching the end of file, which shows up only at the peek below.
    EXPECT_TRUE(in.seekg(6).read(bytes, 4));
    EXPECT_EQ(std::string(bytes, 4), "6789");
    EXPECT_EQ(in.peek(), std::istream::traits_type::eof());
}
