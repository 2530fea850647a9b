// Folder links in the installation: a merge follows those that stay within it and writes
// nothing through those that lead out of it (or into the working folder, which goes when the
// update ends).

#include "updater/files/copy_dir.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Places an installation and a foreign folder side by side in one temporary folder. The foreign
// x.txt has the name of a file that the tests merge, so writing through a link to that folder
// would change its content.
class FolderLinks : public LogCapture {
protected:
    void SetUp() override {
        LogCapture::SetUp();
        fs::create_directories(dst);
        fs::create_directories(elsewhere);
        write_file(elsewhere / "x.txt", "someone else's file");
    }

    // Links where the system lets a test make them (Windows asks for a right that a user
    // may lack, and wine may not make them at all).
    bool link_folder(const fs::path& target, const fs::path& link) {
        // With an error code the call does not throw, so a system without links leads to a skipped
        // test. The skip itself has to stand in the test body, because GTEST_SKIP only returns
        // from the function it is in.
        std::error_code error;
        fs::create_directory_symlink(target, link, error);
        if (error) {
            skip_reason = "this system makes no folder links here: " + error.message();
        }
        return !error;
    }

    // A destination path as the merge names it: the installation as given, then '/'.
    std::string shown(const std::string& relative) const { return dst.string() + "/" + relative; }

    bool logged(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::vector<std::string> names_in(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared first, since the two paths below are initialised from it.
    TempDir dir;
    const fs::path dst = dir / "installation";
    const fs::path elsewhere = dir / "elsewhere";
    std::string skip_reason;
};

struct OutsideLink {
    const char* name;
    const char* link;    // below the installation
    const char* target;  // as the link holds it
};

class FolderLinksOutside : public FolderLinks, public testing::WithParamInterface<OutsideLink> {};

}  // namespace

TEST_P(FolderLinksOutside, AreNotWrittenThroughAndHoldTheRecordBack) {
    const fs::path src = dir / "my_tmp";
    const fs::path link = dst / GetParam().link;
    // Creates only the parent, such as "share" for "share/doc", as the link's own name must still
    // be free.
    fs::create_directories(link.parent_path());
    if (!link_folder(GetParam().target, link)) {
        GTEST_SKIP() << skip_reason;
    }
    const fs::path member_folder = src / GetParam().link;
    // In the source the same path is a real folder, so the merge meets a folder on one side and a
    // link on the other.
    fs::create_directories(member_folder);
    write_file(member_folder / "x.txt", "new");
    // Has no counterpart in the foreign folder, so a merge that spared existing files but added
    // new ones would be noticed as well.
    write_file(member_folder / "new.txt", "new");
    write_file(src / "top.txt", "top");

    const MergeOutcome outcome = merge_dir_contents(src.string(), dst.string(), PlaceFiles::move);

    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"x.txt"});
    EXPECT_EQ(read_file(elsewhere / "x.txt"), "someone else's file");
    EXPECT_TRUE(fs::is_symlink(link)) << "the link itself stays as it is";
    // The refused folder is reported once under the link's name, not file by file.
    EXPECT_EQ(outcome.not_placed, std::vector<std::string>{shown(GetParam().link)});
    EXPECT_EQ(read_file(dst / "top.txt"), "top") << "the rest is installed";
    EXPECT_TRUE(logged(shown(GetParam().link) + " leads to " + fs::canonical(link).generic_string() +
                       ", outside the installation: nothing is copied into it"));
}

// Targets are resolved from the folder that holds the link: from installation/share,
// "../../elsewhere" goes up two levels to the temporary folder and then into `elsewhere`. The last
// row leads to a folder that contains the installation, which counts as outside too.
INSTANTIATE_TEST_SUITE_P(
    Merge, FolderLinksOutside,
    testing::Values(OutsideLink{"relative", "lib", "../elsewhere"},
                    OutsideLink{"deeper_down", "share/doc", "../../elsewhere"},
                    OutsideLink{"to_the_installations_parent", "lib", ".."}),
    [](const testing::TestParamInfo<OutsideLink>& info) { return std::string(info.param.name); });

TEST_F(FolderLinks, AnAbsoluteLinkOutIsRefusedLikeARelativeOne) {
    const fs::path src = dir / "my_tmp";
    if (!link_folder(fs::absolute(elsewhere), dst / "lib")) {
        GTEST_SKIP() << skip_reason;
    }
    // The comma operator creates the folder first and then yields the file's path, so the folder
    // exists by the time the file is written.
    write_file((fs::create_directories(src / "lib"), src / "lib" / "x.txt"), "new");

    const MergeOutcome outcome = merge_dir_contents(src.string(), dst.string(), PlaceFiles::copy);

    EXPECT_EQ(read_file(elsewhere / "x.txt"), "someone else's file");
    EXPECT_EQ(outcome.not_placed, std::vector<std::string>{shown("lib")});
}

TEST_F(FolderLinks, ALinkToAnotherFolderOfTheInstallationIsFollowed) {
    const fs::path src = dir / "my_tmp";
    fs::create_directories(dst / "lib64");
    write_file(dst / "lib64" / "x.txt", "old");
    if (!link_folder("lib64", dst / "lib")) {
        GTEST_SKIP() << skip_reason;
    }
    fs::create_directories(src / "lib");
    write_file(src / "lib" / "x.txt", "new");

    const MergeOutcome outcome = merge_dir_contents(src.string(), dst.string(), PlaceFiles::move);

    EXPECT_TRUE(outcome.not_placed.empty());
    // The path goes through "lib", the link's name, although the file really lies in lib64.
    EXPECT_EQ(outcome.placed.paths(), std::vector<std::string>{shown("lib/x.txt")})
        << "placed files are named as the archive names them";
    EXPECT_EQ(read_file(dst / "lib64" / "x.txt"), "new");
    // Moving a whole folder into place would replace the link, so it has to survive this merge.
    EXPECT_TRUE(fs::is_symlink(dst / "lib"));
}

TEST_F(FolderLinks, ALinkIntoTheWorkingFolderIsRefused) {
    const fs::path src = dst / "my_tmp";  // the working folder lies in the installation
    fs::create_directories(src / "lib");
    write_file(src / "lib" / "x.txt", "new");
    // The link leads to the very folder that is being merged, so following it would copy x.txt
    // onto itself.
    if (!link_folder(fs::path("my_tmp") / "lib", dst / "lib")) {
        GTEST_SKIP() << skip_reason;
    }

    const MergeOutcome outcome = merge_dir_contents(src.string(), dst.string(), PlaceFiles::copy);

    EXPECT_EQ(outcome.not_placed, std::vector<std::string>{shown("lib")});
    // The link lies within the installation and would pass that rule alone; the text shows that
    // the working folder has a rule of its own. Copying leaves the source in place, so canonical()
    // can still resolve it here.
    EXPECT_TRUE(logged(shown("lib") + " leads to " +
                       fs::canonical(src / "lib").generic_string() +
                       ", into the working folder, which goes when the update ends: nothing is "
                       "copied into it"));
}

TEST_F(FolderLinks, FailuresBelowTheTopNameTheDestinationAsTheLogShowsIt) {
    const fs::path src = dir / "my_tmp";
    fs::create_directories(src / "sub");
    write_file(src / "sub" / "blocked", "file");
    // A file cannot replace this folder, which forces a failure one level below the top.
    fs::create_directories(dst / "sub" / "blocked");  // a folder where the file goes

    const MergeOutcome outcome = merge_dir_contents(src.string(), dst.string(), PlaceFiles::copy);

    ASSERT_EQ(outcome.not_placed, std::vector<std::string>{shown("sub/blocked")});
    const std::string sub = shown("sub");
    // Takes the first line that begins with "cannot", as the rest of the wording depends on the
    // system.
    const auto failure = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with("cannot");
    });
    ASSERT_NE(failure, lines.end());
    EXPECT_NE(failure->find(sub + "/blocked"), std::string::npos) << *failure;
    for (const std::string& line : lines) {
        // On Linux an open folder can also be addressed through a path below /proc. Such a path
        // would tell the reader of the log nothing, so no line may contain one.
        EXPECT_EQ(line.find("/proc/"), std::string::npos) << line;
    }
}
