/*
 * Checks that removing by name acts on the entry found there and leaves alone what a link leads
 * to. The fixture supplies one path that is still free; a test puts a link, a file, a FIFO or a
 * folder tree there, calls the removal and then asks symlink_status whether the name is gone. A
 * second fixture builds on it with a hook that runs in the middle of a removal, and must take the
 * hook out again afterwards.
 */
#include "updater/files/folders.h"

#include "others_folder.h"
#include "support/temp_dir.h"
#include "updater/platform/fs_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class FolderRemoval : public OthersFolderTest {
protected:
    // Only a name: nothing exists here until a test creates it. The path is built from the base
    // class's dir, which is constructed before this member.
    const fs::path place = dir / "my_tmp";
};

}  // namespace

TEST_F(FolderRemoval, RemoveUnlessFolderRemovesALinkToAFolderNotItsTarget) {
    fs::create_directory_symlink(others, place);

    EXPECT_TRUE(remove_unless_folder(utf8_text(place)));

    EXPECT_FALSE(fs::exists(fs::symlink_status(place)));
    expect_others_untouched();
}

TEST_F(FolderRemoval, RemoveUnlessFolderRemovesADanglingLink) {
    fs::create_directory_symlink(dir / "nowhere", place);

    EXPECT_TRUE(remove_unless_folder(utf8_text(place)));

    // symlink_status looks at the link itself. Plain exists(place) follows it and would report
    // false for a dangling link even if it still stood here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(place)));
}

TEST_F(FolderRemoval, RemoveUnlessFolderRemovesAFileAndAFifo) {
    write_file(place, "a file");
    EXPECT_TRUE(remove_unless_folder(utf8_text(place)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(place)));

    // mkfifo fails on a name that is taken, so this step also depends on the file above being
    // gone.
    ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
    EXPECT_TRUE(remove_unless_folder(utf8_text(place)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(place)));
}

TEST_F(FolderRemoval, RemoveUnlessFolderLeavesAFolderAndNothing) {
    // Nothing stands here yet: false covers a missing entry as well as a folder that was left in
    // place.
    EXPECT_FALSE(remove_unless_folder(utf8_text(place)));

    fs::create_directory(place);
    write_file(place / "kept.txt", "kept");
    EXPECT_FALSE(remove_unless_folder(utf8_text(place)));
    EXPECT_EQ(read_file(place / "kept.txt"), "kept");
}

TEST_F(FolderRemoval, RemoveTreeOfALinkRemovesTheLinkOnly) {
    fs::create_directory_symlink(others, place);

    remove_tree(utf8_text(place));

    EXPECT_FALSE(fs::exists(fs::symlink_status(place)));
    expect_others_untouched();
}

TEST_F(FolderRemoval, RemoveTreeRemovesLinksInsideWithoutFollowingThem) {
    fs::create_directories(place / "sub");
    write_file(place / "sub" / "member.txt", "unpacked");
    fs::create_directory_symlink(others, place / "sub" / "to_others");
    // One link to a folder and one to a file: a removal that followed either would take something
    // from the others' folder, which the last check would notice.
    fs::create_symlink(others / "thesis.txt", place / "thesis_link.txt");

    remove_tree(utf8_text(place));

    EXPECT_FALSE(fs::exists(fs::symlink_status(place)));
    expect_others_untouched();
}

TEST_F(FolderRemoval, RemoveTreeOfNothingIsFine) {
    EXPECT_NO_THROW(remove_tree(utf8_text(place)));
}

// Each folder is emptied through a descriptor, yet only two are held at a time: a tree deeper
// than the descriptors a process may hold is removed all the same.
TEST_F(FolderRemoval, RemoveTreeOfATreeDeeperThanTheDescriptorLimit) {
    fs::path deepest = place;
    for (int level = 0; level < 300; ++level) {
        deepest /= "d";
    }
    fs::create_directories(deepest);
    write_file(deepest / "member.txt", "unpacked");
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    // Lowered only once the tree stands. With 300 levels against 64 descriptors, holding one per
    // level would run out long before the deepest folder. The hard limit stays as it was, so the
    // soft one can be raised again below.
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    EXPECT_NO_THROW(remove_tree(utf8_text(place)));

    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(place)));
}

// Another process may swap a folder for a link to a folder of others between the look that
// found a folder and its removal; the hook stands for it. The removal meets the link itself
// and removes that: nothing behind it is listed or removed.
class FolderSwappedForALink : public FolderRemoval {
protected:
    void SetUp() override {
        FolderRemoval::SetUp();
        fs::create_directories(place / "sub");
        write_file(place / "member.txt", "unpacked");
        write_file(place / "sub" / "member.txt", "unpacked");
        // Acts for the top folder only, and only while it is still a folder. Without the symlink
        // check, a second call for the same name would try to rename the new link onto "moved".
        folder_found_for_removal = [this](const std::string& found) {
            if (found == utf8_text(place) && !fs::is_symlink(place)) {
                fs::rename(place, dir / "moved");
                fs::create_directory_symlink(others, place);
            }
        };
    }
    // The hook captures this fixture, so it must not outlive it.
    void TearDown() override { folder_found_for_removal = nullptr; }
};

TEST_F(FolderSwappedForALink, RemoveTreeRemovesTheLinkNotWhatItLeadsTo) {
    remove_tree(utf8_text(place));

    EXPECT_FALSE(fs::exists(fs::symlink_status(place)));
    expect_others_untouched();
}

TEST_F(FolderSwappedForALink, EmptyFolderExceptRefusesAndRemovesNothingBehindIt) {
    // remove_tree can take the link away and be done; emptying has no folder left to work on, so
    // it has to throw.
    EXPECT_THROW(empty_folder_except(utf8_text(place), {"update_info.inf"}), std::system_error);

    expect_others_untouched();
}
