// Replacing an installed file: a whole new file is written beside it and moved over it in
// one step (MoveFileExW, MOVEFILE_REPLACE_EXISTING), so the old file is never rewritten in
// place, and the copy keeps the times of the file it came from (SetFileTime).

#include "support/case_name.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "support/windows_files.h"
#include "updater/files/atomic_file.h"
#include "updater/files/file_copy.h"
#include "updater/platform/file_times.h"
#include "updater/platform/fs_path.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>
#include <windows.h>

namespace fs = std::filesystem;

namespace {

// One way of replacing a file. The folder is passed along for a way that needs room for a source
// file of its own.
struct ReplaceCase {
    std::string name;
    // Replaces `target` with a file holding `content`.
    std::function<void(const fs::path& folder, const fs::path& target, const std::string& content)>
        replace;

    friend std::ostream& operator<<(std::ostream& out, const ReplaceCase& c) {
        return out << c.name;
    }
};

class Replace : public testing::TestWithParam<ReplaceCase> {};

// The source has the target's file name, one folder down. Removing my_tmp afterwards is this
// helper's job, since the test expects the target to be the only name left in the folder.
void copy_from_working_folder(const fs::path& folder, const fs::path& target,
                              const std::string& content) {
    const fs::path source = folder / "my_tmp" / target.filename();
    fs::create_directories(source.parent_path());
    write_file(source, content);
    copy_file_replacing(utf8_text(source), utf8_text(target));
    fs::remove_all(folder / "my_tmp");
}

// Writes straight from memory, so no source file is needed and the folder goes unused.
void commit_record(const fs::path&, const fs::path& target, const std::string& content) {
    AtomicFile file(utf8_text(target));
    file.write(content);
    file.commit();
}

}  // namespace

TEST_P(Replace, PutsANewFileInPlaceInOneStepAndLeavesNothingElse) {
    const TempDir dir;
    const fs::path target = dir / "registration.inf";
    // Longer than the new content, so that overwriting without truncation would leave a tail and
    // fail the content check.
    write_file(target, "the old content, longer than the new");
    // The index identifies the file on its volume, not its name: a file moved over the target
    // brings another index, while rewriting in place keeps the old one.
    const unsigned long long old_index = file_index(target);

    GetParam().replace(dir.path(), target, "new");

    EXPECT_EQ(read_file(target), "new");
    EXPECT_NE(file_index(target), old_index) << "the old file was rewritten in place";
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"registration.inf"});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Replace,
    testing::Values(ReplaceCase{"merge_copy_of_a_file", copy_from_working_folder},
                    ReplaceCase{"record_rewrite", commit_record}), CaseName());

TEST(ReplaceTimes, TheCopyKeepsTheTimesOfItsSourceToTheTick) {
    const TempDir dir;
    const fs::path source = dir / "source.bin";
    const fs::path target = dir / "target.bin";
    write_file(source, "content");
    write_file(target, "old");
    FileTimes times;
    times.access_seconds = 1234567890;
    times.accessed_nanoseconds = 123456700;  // whole 100 ns ticks, as Windows keeps them
    times.modification_seconds = 987654321;
    // 900 ns is 9 ticks of 100 ns; a copy that rounded down to microseconds would turn it into 0.
    times.modified_nanoseconds = 900;
    set_file_times(utf8_text(source), times);

    copy_file_replacing(utf8_text(source), utf8_text(target));

    const FileTimes copied = read_file_times(utf8_text(target));
    EXPECT_EQ(copied.access_seconds, times.access_seconds);
    EXPECT_EQ(copied.accessed_nanoseconds, times.accessed_nanoseconds);
    EXPECT_EQ(copied.modification_seconds, times.modification_seconds);
    EXPECT_EQ(copied.modified_nanoseconds, times.modified_nanoseconds);

    // The same as Windows itself reports them.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Asks Windows directly, because opposite mistakes in set_file_times and read_file_times would
    // cancel out in the comparisons above.
    ASSERT_TRUE(::GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data));
    // The high half is widened before the shift, as shifting a 32-bit value by 32 bits is
    // undefined.
    const auto ticks = (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                       data.ftLastWriteTime.dwLowDateTime;
    // FILETIME counts 100 ns ticks from 1601, which is 11644473600 seconds before 1970:
    // 12632127921 seconds give 126321279210000000 ticks, and the 900 ns add 9.
    EXPECT_EQ(ticks, (987654321ULL + 11644473600ULL) * 10000000ULL + 9ULL);
}
