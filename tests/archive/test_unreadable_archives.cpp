// An archive or an index read by name (downloaded, kept from an interrupted download,
// installed) counts as unreadable when it is no regular file, found so at once: libzip and a
// plain stream would wait at a FIFO for a writer for ever.

#include "updater/archive/archive_index.h"
#include "updater/archive/zip_archive.h"
#include "updater/archive/zip_central_directory.h"

#include "support/temp_dir.h"
#include "support/unreadable_entries.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

TEST(UnreadableArchives, WhatIsNoRegularFileIsRefusedAsAnArchiveAndAsAnIndex) {
    for (const UnreadableEntry& entry : unreadable_entries()) {
        SCOPED_TRACE(entry.kind);
        const TempDir dir;
        const fs::path path = dir / "app.zip";
        entry.make(path);
        EXPECT_TRUE(returns_without_waiting(path, [&] {
            EXPECT_THROW(ZipArchive archive(path.string()), ZipError);
        }));
        EXPECT_TRUE(returns_without_waiting(path, [&] {
            EXPECT_THROW(read_zip_layout(path.string()), ZipError);
        }));
        EXPECT_TRUE(returns_without_waiting(path, [&] {
            EXPECT_THROW(read_archive_index(path.string()), IndexError);
        }));
    }
}

TEST(UnreadableArchives, ARegularArchiveStillOpens) {
    const TempDir dir;
    write_file(dir / "app.zip", zip_bytes({zip_member("app.txt", "new")}));
    const ZipArchive archive((dir / "app.zip").string());
    EXPECT_EQ(archive.member_count(), 1u);
    EXPECT_EQ(read_zip_layout((dir / "app.zip").string()).members.size(), 1u);
}
