/*
 * Checks how a folder is made ready for use: ensure_folder must leave a real folder at the name
 * whatever stood there before, and empty_folder_except must clear one without going through links.
 * One fixture puts a link to someone else's folder at the name and confirms afterwards that this
 * folder is untouched; the plain tests start from a file, a FIFO, a folder or nothing.
 */
#include "updater/files/folders.h"

#include "others_folder.h"
#include "support/temp_dir.h"
#include "updater/platform/fs_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// A folder of someone else's, reached through a link that stands where a folder of ours goes.
class FolderBehindLink : public OthersFolderTest {
protected:
    void SetUp() override {
        OthersFolderTest::SetUp();
        fs::create_directory_symlink(others, link);
    }

    const fs::path link = dir / "my_tmp";
};

}  // namespace

TEST_F(FolderBehindLink, EnsureFolderPutsAFolderOfItsOwnInTheLinksPlace) {
    ensure_folder(utf8_text(link));

    // The type is read without following links: is_directory would also accept the old link, since
    // it leads to a folder.
    EXPECT_EQ(fs::symlink_status(link).type(), fs::file_type::directory);
    EXPECT_TRUE(fs::is_empty(link));
    expect_others_untouched();
}

TEST_F(FolderBehindLink, EmptyFolderExceptRefusesTheLinkAndLeavesWhatItLeadsTo) {
    EXPECT_THROW(empty_folder_except(utf8_text(link), {"update_info.inf"}), std::system_error);

    EXPECT_EQ(fs::symlink_status(link).type(), fs::file_type::symlink);
    expect_others_untouched();
}

TEST_F(FolderBehindLink, EmptyFolderExceptRemovesALinkInsideItselfOnly) {
    const fs::path folder = dir / "working";
    fs::create_directory(folder);
    fs::create_directory_symlink(others, folder / "inner");
    write_file(folder / "update_info.inf", "kept");

    // The link is not on the list of names to keep, so it goes; the file that is on the list
    // stays.
    empty_folder_except(utf8_text(folder), {"update_info.inf"});

    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "inner")));
    EXPECT_TRUE(fs::exists(folder / "update_info.inf"));
    expect_others_untouched();
}

TEST(Folders, EnsureFolderReplacesAFile) {
    TempDir dir;
    write_file(dir / "my_tmp", "a file where the folder goes");

    ensure_folder(utf8_text(dir / "my_tmp"));

    EXPECT_EQ(fs::symlink_status(dir / "my_tmp").type(), fs::file_type::directory);
}

TEST(Folders, EnsureFolderReplacesAFifo) {
    TempDir dir;
    // Opening a FIFO for reading waits for a writer, so code that simply opened the name would
    // hang here.
    ASSERT_EQ(::mkfifo((dir / "my_tmp").c_str(), 0600), 0);

    ensure_folder(utf8_text(dir / "my_tmp"));

    EXPECT_EQ(fs::symlink_status(dir / "my_tmp").type(), fs::file_type::directory);
}

TEST(Folders, EnsureFolderKeepsAFolderAndWhatItHolds) {
    TempDir dir;
    fs::create_directory(dir / "my_tmp");
    write_file(dir / "my_tmp" / "update_info.inf", "kept");

    ensure_folder(utf8_text(dir / "my_tmp"));

    // The content shows that the folder was kept, not replaced by an empty one of the same name.
    EXPECT_EQ(read_file(dir / "my_tmp" / "update_info.inf"), "kept");
}

TEST(Folders, EnsureFolderMakesAMissingFolder) {
    TempDir dir;

    ensure_folder(utf8_text(dir / "my_tmp"));

    EXPECT_TRUE(fs::is_directory(dir / "my_tmp"));
}
