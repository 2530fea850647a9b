// The record and the manifest count as unreadable when they are no regular file, found so at
// once. (Linux: it makes FIFOs and sockets.)

#include "updater/record/json_docs.h"

#include "support/temp_dir.h"
#include "support/unreadable_entries.h"
#include "updater/platform/fs_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

// A record or a manifest that is no regular file reads as unreadable at once: a FIFO would
// otherwise hold the run, and the installation's lock, until someone wrote to it. The
// unreadable record keeps no copy: only a regular file's bytes are kept.
TEST(UnreadableRecord, WhatIsNoRegularFileReadsAsNoRecordAndNoManifestWithoutWaiting) {
    for (const UnreadableEntry& entry : unreadable_entries()) {
        SCOPED_TRACE(entry.kind);
        const TempDir dir;
        const fs::path path = dir / "registration.inf";
        entry.make(path);
        EXPECT_TRUE(returns_without_waiting(path, [&] {
            EXPECT_EQ(read_record(utf8_text(path)), Json::object());
        }));
        EXPECT_TRUE(returns_without_waiting(path, [&] {
            EXPECT_FALSE(keep_unreadable_record(utf8_text(path)));
        }));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "registration.inf.unreadable")));
        EXPECT_TRUE(returns_without_waiting(path, [&] {
            EXPECT_THROW(read_manifest(utf8_text(path)), std::runtime_error);
        }));
    }
}
