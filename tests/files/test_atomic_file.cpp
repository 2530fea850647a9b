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

// Windows limits a whole path to 260 characters (without the long-path opt-in, which the
// program does not make), so a name this long fits only elsewhere.
#ifndef _WIN32

// 250 bytes: room for the name itself, none for a suffix within the file systems' 255.
const std::string name_of_250_bytes = std::string(246, 'n') + ".inf";

TEST(AtomicFile, ATargetNamedNearTheLengthLimitIsWritten) {
    const TempDir dir;
    const fs::path path = dir / name_of_250_bytes;
    {
        AtomicFile file(utf8_text(path));
        file.write("content");
        file.commit();
    }
    EXPECT_EQ(read_file(path), "content");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{name_of_250_bytes});
}

TEST(TemporaryFile, ATargetNamedNearTheLengthLimitGetsOne) {
    const TempDir dir;
    const fs::path path = dir / name_of_250_bytes;
    TemporaryFile temp(utf8_text(path));
    temp.write("content");
    temp.close();
    EXPECT_EQ(fs::path(temp.path()).parent_path(), path.parent_path());
    EXPECT_EQ(read_file(fs_path(temp.path())), "content");
}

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
        EXPECT_TRUE(name == "registration.inf" || is_temporary_file_name(name)) << name;
    }
}

#endif

TEST(AtomicFile, TheTemporaryNameIsShortAndSaysWhatItIs) {
    const TempDir dir;
    AtomicFile file(utf8_text(dir / "registration.inf"));
    const std::string name = utf8_text(fs_path(file.temp_path()).filename());
    EXPECT_TRUE(is_temporary_file_name(name)) << name;
    EXPECT_EQ(name.size(), std::string(".update-0123456789ab.part").size()) << name;
}

TEST(AtomicFile, LeftoversOfInterruptedWritesAreRemovedAndNothingElse) {
    const TempDir dir;
    const fs::path path = dir / "registration.inf";
    write_file(path, "the record");
    for (const std::string name : {".update-0123456789ab.part", ".update-fedcba987654.part"}) {
        write_file(dir / name, "interrupted");
    }
    const std::vector<std::string> files = {
        ".update-0123456789a.part",    // too short
        ".update-0123456789abc.part",  // too long
        // Not digits this program draws. Not the upper-case twin of a leftover above either:
        // Windows would take the two names for one file.
        ".update-ABCDEF012345.part",
        ".update-0123456789ag.part",
        "update-0123456789ab.part",
        ".update-0123456789ab.part.bak",
        "x.update-0123456789ab.part",
        ".update-0123456789ab.partial",
        ".update-0123456789ab",
        ".updater-0123456789ab.part",
        "registration.inf.bak"};
    for (const std::string& name : files) {
        write_file(dir / name, "not ours");
    }
    // Named like a leftover, but no file of ours.
    const std::string folder = ".update-aaaaaaaaaaaa.part";
    fs::create_directory(dir / folder);

    remove_leftover_temporaries(utf8_text(path));

    std::set<std::string> expected(files.begin(), files.end());
    expected.insert({"registration.inf", folder});
    EXPECT_EQ(names_in(dir.path()), expected);
}

// Earlier versions named a temporary file after its target: "registration.inf.part-" and
// twelve digits. A run killed under such a version leaves one for this one to remove.
TEST(AtomicFile, LeftoversOfTheOlderFormAreRemovedAndNothingElse) {
    const TempDir dir;
    const fs::path path = dir / "registration.inf";
    write_file(path, "the record");
    write_file(dir / "registration.inf.part-0123456789ab", "interrupted");
    const std::vector<std::string> files = {
        "registration.inf.part-0123456789a",    // too short
        "registration.inf.part-0123456789abc",  // too long
        "registration.inf.part-ABCDEF012345",   // not digits this program drew
        "registration.inf.part-0123456789ag",
        "registration.inf.part0123456789ab",
        "other.inf.part-0123456789ab",          // another target's
        "xregistration.inf.part-0123456789ab",
        "registration.inf.part-0123456789ab.bak"};
    for (const std::string& name : files) {
        write_file(dir / name, "not ours");
    }
    const std::string folder = "registration.inf.part-aaaaaaaaaaaa";
    fs::create_directory(dir / folder);

    remove_leftover_temporaries(utf8_text(path));

    std::set<std::string> expected(files.begin(), files.end());
    expected.insert({"registration.inf", folder});
    EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(AtomicFile, LeftoversBesideARelativePathAreFoundInTheCurrentFolder) {
    const TempDir dir;
    write_file(dir / ".update-0123456789ab.part", "interrupted");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    remove_leftover_temporaries("registration.inf");
    fs::current_path(before);
    EXPECT_TRUE(names_in(dir.path()).empty());
}
