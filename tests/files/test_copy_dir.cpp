/*
 * Runs the folder merge on real temporary folders and checks the destination tree together with
 * the log it writes. The fixture builds on a log-capturing base, so a test fills `src`, calls
 * copy_dir_contents or merge_dir_contents, and then compares the captured `lines` with what the
 * disk holds. Log order matters in several tests: the source listing comes first, then the failure
 * to create a destination that exists already, then the lines for the entries. The merge tests
 * also look at the returned outcome, which names placed and not placed destination paths.
 */
#include "updater/files/copy_dir.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "updater/log/log.h"
#include "updater/platform/file_times.h"
#include "updater/platform/fs_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Left unsorted on purpose: expected log lines are built from this result, so it has to keep the
// order in which the folder is enumerated.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Every file below `folder`, by relative path, to find leftovers of temporary files.
std::vector<std::string> all_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Folders are entries here too, so a folder `blocked` with a file `inside` gives both
        // "blocked" and "blocked/inside".
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    // Sorted so that tests can compare with a fixed list, whatever order the file system
    // enumerates in.
    std::sort(names.begin(), names.end());
    return names;
}

// Equal down to the nanosecond, so a copy that rounds a time to seconds or microseconds counts as
// different.
bool same_times(const FileTimes& a, const FileTimes& b) {
    return a.access_seconds == b.access_seconds && a.accessed_nanoseconds == b.accessed_nanoseconds &&
           a.modification_seconds == b.modification_seconds &&
           a.modified_nanoseconds == b.modified_nanoseconds;
}

class CopyDir : public LogCapture {
protected:
    // Both folders exist before each test, which is why a merge into `dst` logs a "File exists"
    // line right after its first listing.
    void SetUp() override {
        LogCapture::SetUp();
        fs::create_directory(src);
        fs::create_directory(dst);
    }

    // Has to be declared before `src` and `dst`: members are initialised in declaration order, and
    // both paths are built from it.
    TempDir dir;
    const fs::path src = dir / "my_tmp";
    const fs::path dst = dir / "installation";
};

}  // namespace

TEST_F(CopyDir, LaysTheSourceOverAnExistingDestination) {
    write_file(src / "app.bin", "new program");
    write_file(src / ".hidden", "dot file");
    fs::permissions(src / "app.bin", fs::perms(0750));
    // Neither nanosecond part ends in zeros, so lost precision would show.
    const FileTimes old_times{1'000'000'000, 123'456'789, 1'100'000'000, 987'654'321};
    // Set after the content is written, since writing would move the modification time to now.
    set_file_times((src / "app.bin").string(), old_times);
    // Longer than its replacement: a copy that wrote over it without truncating would leave a tail
    // of the old text.
    write_file(dst / "app.bin", "old program, longer than the new one");
    write_file(dst / "user.cfg", "kept");

    copy_dir_contents(src.string(), dst.string());

    // Before anything here reads the copy, which would move its access time.
    EXPECT_TRUE(same_times(read_file_times((dst / "app.bin").string()), old_times))
        << "access and modification times are the source's as they were before the copy";
    const std::string from = src.string();
    EXPECT_EQ(lines[0], describe(listing(src)));
    EXPECT_NE(lines[1].find("File exists"), std::string::npos) << lines[1];
    // One listing, one creation failure and a "Copying" line for each of the two files.
    EXPECT_EQ(lines.size(), 4u);
    for (const std::string& name : listing(src)) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Copying " + from + "/" + name + " to " + dst.string()),
                  lines.end()) << name;
    }
    EXPECT_EQ(read_file(dst / "app.bin"), "new program");
    EXPECT_EQ(read_file(dst / ".hidden"), "dot file");
    EXPECT_EQ(read_file(dst / "user.cfg"), "kept");
    EXPECT_EQ(fs::status(dst / "app.bin").permissions(), fs::perms(0750));
    EXPECT_EQ(read_file(src / "app.bin"), "new program") << "a copy leaves the source";
    // The full tree is compared, so a leftover temporary file fails the test as surely as a
    // missing one.
    EXPECT_EQ(all_files(dst), (std::vector<std::string>{".hidden", "app.bin", "user.cfg"}));
}

TEST_F(CopyDir, AnEmptySourceLogsAnEmptyListingAndCreatesTheDestination) {
    const fs::path fresh = dir / "fresh";
    // `fresh` does not exist yet, so creating it succeeds and no "File exists" line joins the
    // listing.
    copy_dir_contents(src.string(), fresh.string());
    EXPECT_EQ(lines, std::vector<std::string>{"[]"});
    EXPECT_TRUE(fs::is_directory(fresh));
}

TEST_F(CopyDir, NestedFoldersLogTheirOwnListingAndKeepADoubledSeparator) {
    fs::create_directories(src / "lib" / "plugins");
    write_file(src / "lib" / "core.so", "core");
    write_file(src / "lib" / "plugins" / "p.so", "plugin");
    // The merge appends "/" and the entry's name to the path as given, so the trailing separator
    // ends up doubled in the log, as in ".../my_tmp//lib/core.so".
    const std::string from = src.string() + "/";  // as the run passes its working folder
    const std::string to = dst.string();

    copy_dir_contents(from, to);

    // The creation failure is taken over from the log itself, as its wording is checked separately
    // below. Using at() makes a log that is too short fail with an exception instead of reading
    // past the end.
    std::vector<std::string> expected{"['lib']", lines.at(1), describe(listing(src / "lib"))};
    for (const std::string& name : listing(src / "lib")) {
        // Whether core.so or plugins comes first depends on the enumeration. The folder branch
        // adds two lines together, because a subfolder is listed and copied completely before the
        // next entry of its parent has its turn.
        if (name == "core.so") {
            expected.push_back("Copying " + from + "/lib/core.so to " + to + "/lib");
        } else {
            expected.push_back("['p.so']");
            expected.push_back("Copying " + from + "/lib/plugins/p.so to " + to + "/lib/plugins");
        }
    }
    EXPECT_EQ(lines, expected);
    EXPECT_NE(lines.at(1).find("File exists"), std::string::npos) << "only the existing top level";
    EXPECT_EQ(read_file(dst / "lib" / "core.so"), "core");
    EXPECT_EQ(read_file(dst / "lib" / "plugins" / "p.so"), "plugin");
}

TEST_F(CopyDir, AFileThatCannotBePlacedIsLoggedAndTheOthersAreCopied) {
    write_file(src / "a.txt", "a");
    write_file(src / "blocked", "file");
    write_file(src / "z.txt", "z");
    fs::create_directory(dst / "blocked");  // a folder stands where the file should go
    write_file(dst / "blocked" / "inside", "untouched");

    copy_dir_contents(src.string(), dst.string());

    const auto copying = std::find(lines.begin(), lines.end(),
                                   "Copying " + src.string() + "/blocked to " + dst.string());
    ASSERT_NE(copying, lines.end());
    // Makes sure a line follows before the next check dereferences it.
    ASSERT_NE(copying + 1, lines.end());
    EXPECT_NE((copying + 1)->find("blocked"), std::string::npos) << "the failure follows: " << *(copying + 1);
    // The listing, the creation failure, three "Copying" lines and the one failure: a file that
    // cannot be placed still gets its "Copying" line first.
    EXPECT_EQ(lines.size(), 6u);
    EXPECT_EQ(read_file(dst / "a.txt"), "a");
    EXPECT_EQ(read_file(dst / "z.txt"), "z");
    EXPECT_EQ(all_files(dst), (std::vector<std::string>{"a.txt", "blocked", "blocked/inside", "z.txt"}))
        << "no temporary file is left behind";
}

TEST_F(CopyDir, AFileNamedNearTheLengthLimitIsCopied) {
    // 250 bytes: no room for a suffix within the file systems' 255.
    const std::string name = std::string(246, 'n') + ".txt";
    write_file(src / name, "new");
    write_file(dst / name, "old");

    // The old file has to be replaced although a temporary name made by adding to this one could
    // pass 255 bytes: 250 leaves room for only five more.
    const MergeOutcome outcome = merge_dir_contents(src.string(), dst.string(), PlaceFiles::copy);

    EXPECT_TRUE(outcome.not_placed.empty()) << lines.back();
    EXPECT_EQ(read_file(dst / name), "new");
    EXPECT_EQ(all_files(dst), std::vector<std::string>{name});
}

TEST_F(CopyDir, AnUnlistableSourcePassesTheFailureOnAndLogsNothing) {
    // The source is listed before anything is logged, so the exception leaves the log empty.
    EXPECT_THROW(copy_dir_contents((dir / "missing").string(), dst.string()), fs::filesystem_error);
    EXPECT_TRUE(lines.empty());
}

TEST_F(CopyDir, FileLinksAreFollowedAndOtherEntriesSkippedWithoutALine) {
    write_file(dir / "outside.txt", "linked content");
    fs::create_symlink(dir / "outside.txt", src / "link.txt");
    // Opening a pipe for reading normally waits for a writer, so a merge that tried to copy this
    // entry would hang here instead of failing a check.
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);

    copy_dir_contents(src.string(), dst.string());

    EXPECT_EQ(lines.size(), 3u) << "listing, creation failure, one Copying line";
    // The destination gets a regular file with the target's content, so it does not depend on
    // outside.txt.
    EXPECT_FALSE(fs::is_symlink(dst / "link.txt"));
    EXPECT_EQ(read_file(dst / "link.txt"), "linked content");
    EXPECT_FALSE(fs::exists(dst / "pipe"));
}

TEST_F(CopyDir, AFolderLinkCycleIsNotFollowedForEver) {
    fs::create_directories(src / "a");
    write_file(src / "a" / "f.txt", "f");
    // A relative target is resolved from the link's own folder: ".." in src/a is `src`, and "."
    // below is src/a itself.
    fs::create_directory_symlink("..", src / "a" / "up");  // leads back to the source
    fs::create_directory_symlink(".", src / "a" / "self");

    copy_dir_contents(src.string(), dst.string());

    EXPECT_EQ(read_file(dst / "a" / "f.txt"), "f");
    // Without the links there would be four lines: two listings, the creation failure and one
    // "Copying" line. The bound leaves room for a few about the links, while going round the cycle
    // would soon pass it.
    EXPECT_LT(lines.size(), 10u);
}

TEST_F(CopyDir, MovingPlacesTheSameFilesAndGivesUpTheSource) {
    fs::create_directories(src / "bin");
    write_file(src / "bin" / "tool", "tool");
    fs::permissions(src / "bin" / "tool", fs::perms(0755));
    const FileTimes times{1'200'000'000, 5, 1'300'000'000, 7};
    set_file_times((src / "bin" / "tool").string(), times);
    write_file(dir / "target.txt", "through a link");
    fs::create_symlink(dir / "target.txt", src / "link.txt");
    write_file(dst / "link.txt", "old");

    const MergeOutcome merged = merge_dir_contents(src.string(), dst.string(), PlaceFiles::move);
    // Checked before read_file below, because reading the tool could move its access time.
    EXPECT_TRUE(same_times(read_file_times((dst / "bin" / "tool").string()), times));

    EXPECT_EQ(read_file(dst / "bin" / "tool"), "tool");
    EXPECT_EQ(fs::status(dst / "bin" / "tool").permissions(), fs::perms(0755));
    EXPECT_FALSE(fs::exists(src / "bin" / "tool")) << "moved, not copied";
    EXPECT_FALSE(fs::is_symlink(dst / "link.txt")) << "a link is copied, never moved into place";
    EXPECT_EQ(read_file(dst / "link.txt"), "through a link");
    // The order of the placed paths follows the enumeration, so a sorted copy is compared.
    auto sorted = merged.placed.paths();
    std::sort(sorted.begin(), sorted.end());
    // Placed paths are the destination as the caller gave it, then "/" and the path below it.
    EXPECT_EQ(sorted, (std::vector<std::string>{dst.string() + "/bin/tool", dst.string() + "/link.txt"}));
    EXPECT_TRUE(merged.not_placed.empty());
}

namespace {

// Runs the same test once for copying and once for moving, as both have to keep the same depth
// limit.
class CopyDirEither : public CopyDir, public testing::WithParamInterface<PlaceFiles> {};

}  // namespace

// Moving tries the whole new folder in one step first, which must not carry the levels
// below the limit along.
TEST_P(CopyDirEither, FoldersDeeperThanTheLimitAreNotCopiedAndCountAsNotPlaced) {
    // 256 levels are copied, the 257th is not. Each level here costs a short path, so this
    // stays within the system's limit on path length.
    fs::path deepest_copied = src;
    std::string relative;
    // After the loop `relative` is "/d" 256 times, 512 characters, and `deepest_copied` is the
    // last folder within the limit. The source itself counts as level 0.
    for (int level = 0; level < 256; ++level) {
        deepest_copied /= "d";
        relative += "/d";
    }
    fs::create_directories(deepest_copied / "d");
    write_file(deepest_copied / "leaf.txt", "copied");
    write_file(deepest_copied / "d" / "too_deep.txt", "not copied");

    const MergeOutcome merged = merge_dir_contents(src.string(), dst.string(), GetParam());

    EXPECT_EQ(read_file(dst.string() + relative + "/leaf.txt"), "copied");
    EXPECT_FALSE(fs::exists(dst.string() + relative + "/d"));
    // Only the refused folder is reported, not the file inside it, since the merge does not
    // descend that far.
    EXPECT_EQ(merged.not_placed, std::vector<std::string>{dst.string() + relative + "/d"});
    const std::string refusal =
        src.string() + relative + "/d: more than 256 folder levels deep, not copied";
    EXPECT_NE(std::find(lines.begin(), lines.end(), refusal), lines.end());
}

INSTANTIATE_TEST_SUITE_P(Merge, CopyDirEither, testing::Values(PlaceFiles::copy, PlaceFiles::move),
                         [](const testing::TestParamInfo<PlaceFiles>& row) {
                             // Becomes part of the test's name, where googletest takes only
                             // letters, digits and underscores.
                             return std::string(row.param == PlaceFiles::copy ? "copying" : "moving");
                         });
