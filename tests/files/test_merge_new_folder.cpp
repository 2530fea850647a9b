// A merge that moves files moves a folder the destination lacks in one step; what it logs
// and reports must not tell the difference.

#include "updater/files/copy_dir.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "updater/platform/file_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Replaces every occurrence, left to right. The search goes on behind the inserted text, so a
// replacement that contains the searched text is not replaced again: "a" to "aa" turns "aba" into
// "aabaa". The searched text must not be empty, as an empty one matches at every position and the
// loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The source holds a file at its top and a folder "new" that the destination lacks, which is the
// condition for the move in one step. A test that wants the other path creates "new" in the
// destination or puts something into the source folder.
class MergeNewFolder : public LogCapture {
protected:
    void SetUp() override {
        LogCapture::SetUp();
        fs::create_directories(src / "new");
        fs::create_directory(dst);
        write_file(src / "top.txt", "top");
        write_file(src / "new" / "a.txt", "a");
    }

    // Declared first because src and dst are initialised from it.
    TempDir dir;
    const fs::path src = dir / "my_tmp";
    const fs::path dst = dir / "installation";
};

}  // namespace

// Uses a copy of the same source as the yardstick: its log lines and placed paths, with the
// destination's name exchanged, are what the move has to produce.
TEST_F(MergeNewFolder, IsMovedInOneStepAndLoggedAsIfFileByFile) {
    fs::create_directories(src / "new" / "sub" / "deeper");
    fs::create_directories(src / "new" / "empty");
    write_file(src / "new" / "sub" / "b.txt", "b");
    write_file(src / "new" / "sub" / "deeper" / "c.txt", "c");
    // What copying, which always goes file by file, logs and reports for the same source.
    const fs::path copied = dir / "copied";
    fs::create_directory(copied);
    // The copy has to come first, as it leaves the source complete for the move, which takes "new"
    // away.
    const MergeOutcome by_file = merge_dir_contents(src.string(), copied.string(), PlaceFiles::copy);
    std::vector<std::string> expected_lines;
    for (const std::string& line : lines) {
        expected_lines.push_back(replaced(line, copied.string(), dst.string()));
    }
    std::vector<std::string> expected_placed;
    for (const std::string& path : by_file.placed.paths()) {
        expected_placed.push_back(replaced(path, copied.string(), dst.string()));
    }
    // The capture still holds the copy's lines; without this they would stand in front of the
    // move's.
    lines.clear();
    // Taken before the move, when the folder still has its old name. Finding the same identity at
    // the destination shows a rename and not a new folder filled with the files.
    const std::optional<FileIdentity> folder = file_identity((src / "new").string());
    ASSERT_TRUE(folder);

    const MergeOutcome moved = merge_dir_contents(src.string(), dst.string(), PlaceFiles::move);

    EXPECT_EQ(file_identity((dst / "new").string()), folder) << "the very folder, moved";
    EXPECT_FALSE(fs::exists(src / "new"));
    // Compared in order, so the move must also log the files in the sequence in which copying
    // visits them.
    EXPECT_EQ(lines, expected_lines);
    EXPECT_EQ(moved.placed.paths(), expected_placed);
    EXPECT_TRUE(moved.not_placed.empty());
    EXPECT_EQ(read_file(dst / "new" / "sub" / "deeper" / "c.txt"), "c");
    // An empty folder holds no file that would be missed elsewhere, so it is looked for by itself.
    EXPECT_TRUE(fs::is_directory(dst / "new" / "empty"));
}

TEST_F(MergeNewFolder, AFolderTheDestinationHasAlreadyIsMergedFileByFile) {
    fs::create_directory(dst / "new");
    // A file that only the destination has: putting the source's folder in place of this one would
    // lose it.
    write_file(dst / "new" / "user.cfg", "kept");

    merge_dir_contents(src.string(), dst.string(), PlaceFiles::move);

    EXPECT_EQ(read_file(dst / "new" / "a.txt"), "a");
    EXPECT_EQ(read_file(dst / "new" / "user.cfg"), "kept");
}

namespace {

// Something below the new folder that a move would install as it is, where merging file by
// file follows the link or skips the entry.
struct NotMovable {
    // Becomes the end of the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    const char* name;
    // Runs before the merge, on the source's "new"; check runs after it, on the folder in the
    // destination.
    std::function<void(const fs::path& folder, const fs::path& outside)> make;
    std::function<void(const fs::path& placed)> check;

    // GoogleTest uses this to describe the parameter; without it, it would print the raw bytes of
    // the struct.
    friend void PrintTo(const NotMovable& row, std::ostream* out) { *out << row.name; }
};

class MergeNewFolderHolding : public MergeNewFolder, public testing::WithParamInterface<NotMovable> {};

}  // namespace

TEST_P(MergeNewFolderHolding, IsMergedFileByFile) {
    const fs::path outside = dir / "outside";
    fs::create_directory(outside);
    write_file(outside / "target.txt", "through a link");
    GetParam().make(src / "new", outside);

    const MergeOutcome outcome = merge_dir_contents(src.string(), dst.string(), PlaceFiles::move);

    // Holds for the FIFO too: an entry that is skipped does not count as one that could not be
    // placed.
    EXPECT_TRUE(outcome.not_placed.empty());
    EXPECT_EQ(read_file(dst / "new" / "a.txt"), "a");
    GetParam().check(dst / "new");
}

INSTANTIATE_TEST_SUITE_P(
    Merge, MergeNewFolderHolding,
    testing::Values(
        NotMovable{"a_file_link",
                   [](const fs::path& folder, const fs::path& outside) {
                       fs::create_symlink(outside / "target.txt", folder / "link.txt");
                   },
                   [](const fs::path& placed) {
                       // Both checks are needed, since reading through a link left in place would
                       // give the same text.
                       EXPECT_FALSE(fs::is_symlink(placed / "link.txt"));
                       EXPECT_EQ(read_file(placed / "link.txt"), "through a link");
                   }},
        NotMovable{"a_folder_link_deeper_down",
                   [](const fs::path& folder, const fs::path& outside) {
                       fs::create_directory(folder / "lib");
                       fs::create_directory_symlink(outside, folder / "lib" / "more");
                   },
                   [](const fs::path& placed) {
                       EXPECT_FALSE(fs::is_symlink(placed / "lib" / "more"));
                       EXPECT_EQ(read_file(placed / "lib" / "more" / "target.txt"), "through a link");
                   }},
        NotMovable{"a_fifo",
                   [](const fs::path& folder, const fs::path&) {
                       // ASSERT_EQ returns from this lambda only; the test itself would go on to
                       // the merge.
                       ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
                   },
                   [](const fs::path& placed) {
                       EXPECT_FALSE(fs::exists(fs::symlink_status(placed / "pipe")));
                   }}),
    [](const testing::TestParamInfo<NotMovable>& row) { return std::string(row.param.name); });
