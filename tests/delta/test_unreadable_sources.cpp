// A file a rebuild reads bytes from (the download kept from an earlier start, the index's
// literal bytes) counts as unreadable when it is no regular file, found so at once.

#include "updater/delta/source_file.h"

#include "support/temp_dir.h"
#include "support/unreadable_entries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

TEST(UnreadableSources, WhatIsNoRegularFileIsNoSource) {
    for (const UnreadableEntry& entry : unreadable_entries()) {
        SCOPED_TRACE(entry.kind);
        const TempDir dir;
        const fs::path path = dir / "update-partial.zip";
        entry.make(path);
        EXPECT_TRUE(returns_without_waiting(path, [&] {
            try {
                SourceFile file(path.string());
                ADD_FAILURE() << "opened, " << file.size() << " bytes";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()).rfind("cannot open " + path.string() + ": ", 0), 0u)
                    << error.what();
            }
        }));
    }
}

TEST(UnreadableSources, ARegularFileIsReadAtItsOffsets) {
    const TempDir dir;
    write_file(dir / "partial", "0123456789");
    SourceFile file((dir / "partial").string());
    EXPECT_EQ(file.size(), 10u);
    char buffer[3];
    std::string read;
    EXPECT_TRUE(file.read(4, 5, buffer, [&](std::string_view bytes) { read += bytes; }));
    EXPECT_EQ(read, "45678");
}
