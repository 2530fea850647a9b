#include "updater/files/atomic_file.h"

#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "updater/platform/fs_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

TEST(AtomicFile, CommitReplacesTheContentOnlyThen) {
    const TempDir dir;
    const fs::path path = dir / "registration.inf";
    write_file(path, "old content");
    {
        AtomicFile file(utf8_text(path));
        EXPECT_EQ(fs::path(file.temp_path()).parent_path(), path.parent_path());
        file.write("new ");
        file.write("content");
        EXPECT_EQ(file.size(), 11u);
        EXPECT_EQ(read_file(path), "old content");
        file.commit();
    }
    EXPECT_EQ(read_file(path), "new content");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"registration.inf"});
}

TEST(AtomicFile, CommitCreatesAnAbsentFile) {
    const TempDir dir;
    const fs::path path = dir / "registration.inf";
    {
        AtomicFile file(utf8_text(path));
        file.write("{}");
        file.commit();
    }
    EXPECT_EQ(read_file(path), "{}");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"registration.inf"});
}

TEST(AtomicFile, UncommittedLeavesNoTraceAndTheOldFile) {
    const TempDir dir;
    const fs::path path = dir / "registration.inf";
    write_file(path, "old content");
    {
        AtomicFile file(utf8_text(path));
        file.write("never committed");
        EXPECT_TRUE(fs::exists(fs_path(file.temp_path())));
    }
    EXPECT_EQ(read_file(path), "old content");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"registration.inf"});
}

TEST(AtomicFile, RestartDropsWhatWasWritten) {
    const TempDir dir;
    const fs::path path = dir / "registration.inf";
    {
        AtomicFile file(utf8_text(path));
        file.write("a longer first attempt");
        file.restart();
        EXPECT_EQ(file.size(), 0u);
        file.write("xy");
        file.commit();
    }
    EXPECT_EQ(read_file(path), "xy");
}

#ifndef _WIN32

TEST(AtomicFile, CommitKeepsThePermissionBitsOfTheReplacedFile) {
    const TempDir dir;
    const fs::path path = dir / "registration.inf";
    write_file(path, "old");
    const fs::perms bits = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(path, bits, fs::perm_options::replace);
    {
        AtomicFile file(utf8_text(path));
        file.write("new");
        file.commit();
    }
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, bits);
}

// A process that dies after writing the temporary file, before the rename, leaves the old
// file whole: only the temporary file is left over.
TEST(AtomicFile, CrashBeforeCommitKeepsTheOldFile) {
    const TempDir dir;
    const fs::path path = dir / "registration.inf";
    write_file(path, "old content");
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        try {
            AtomicFile file(utf8_text(path));
            // More than any stdio buffer, so part of it reaches the temporary file.
            file.write(std::string(1 << 20, 'x'));
            ::_exit(0);  // dies here: no commit, no destructor
        } catch (...) {
            ::_exit(1);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(read_file(path), "old content");
    const std::set<std::string> names = names_in(dir.path());
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names) {
        EXPECT_TRUE(name == "registration.inf" || name.starts_with("registration.inf.part-"))
            << name;
    }
}

#endif

TEST(AtomicFile, LeftoversOfInterruptedWritesAreRemovedAndNothingElse) {
    const TempDir dir;
    const fs::path path = dir / "registration.inf";
    write_file(path, "the record");
    for (const std::string name :
         {"registration.inf.part-0123456789ab", "registration.inf.part-fedcba987654"}) {
        write_file(dir / name, "interrupted");
    }
    const std::vector<std::string> others = {
        "registration.inf.part-0123456789a",    // too short
        "registration.inf.part-0123456789abc",  // too long
        // Not a suffix this program makes. Not the upper-case twin of a leftover above
        // either: Windows would take the two names for one file.
        "registration.inf.part-ABCDEF012345",
        "registration.inf.bak",
        "other.inf.part-0123456789ab",
        "xregistration.inf.part-0123456789ab"};
    for (const std::string& name : others) {
        write_file(dir / name, "not ours");
    }

    remove_leftover_temporaries(utf8_text(path));

    std::set<std::string> expected(others.begin(), others.end());
    expected.insert("registration.inf");
    EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(AtomicFile, LeftoversBesideARelativePathAreFoundInTheCurrentFolder) {
    const TempDir dir;
    write_file(dir / "registration.inf.part-0123456789ab", "interrupted");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    remove_leftover_temporaries("registration.inf");
    fs::current_path(before);
    EXPECT_TRUE(names_in(dir.path()).empty());
}
