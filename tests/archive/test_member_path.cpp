#include "updater/archive/member_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace {

struct PathCase {
    std::string test_name;
    std::string member_name;
    // Nothing: the member is skipped.
    std::optional<std::string> relative;
    bool folder = false;
};

// The case's name only: CTest's test discovery loses a test whose printed parameter ends
// with a backslash.
std::ostream& operator<<(std::ostream& out, const PathCase& c) { return out << c.test_name; }

class SafeMemberPath : public testing::TestWithParam<PathCase> {};

TEST_P(SafeMemberPath, DecidesWhereTheMemberGoes) {
    const PathCase& c = GetParam();
    const std::optional<MemberPath> path = safe_member_path(c.member_name);
    if (!c.relative) {
        EXPECT_FALSE(path.has_value()) << "would write to " << path->relative;
        return;
    }
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->relative, *c.relative);
    EXPECT_EQ(path->folder, c.folder);
}

INSTANTIATE_TEST_SUITE_P(
    Members, SafeMemberPath,
    testing::Values(
        PathCase{"plain_file", "readme.txt", "readme.txt"},
        PathCase{"nested_file", "a/b/c.txt", "a/b/c.txt"},
        PathCase{"folder", "a/b/", "a/b", true},
        PathCase{"backslashes_separate", "a\\b\\c.txt", "a/b/c.txt"},
        PathCase{"backslash_folder", "a\\b\\", "a/b", true},
        PathCase{"doubled_and_dot_components_dropped", "a//./b/./c.txt", "a/b/c.txt"},
        PathCase{"leading_dot", "./a.txt", "a.txt"},
        PathCase{"dot_dot_that_stays_inside", "a/b/../c.txt", "a/c.txt"},
        PathCase{"dot_dot_back_to_the_top", "a/../c.txt", "c.txt"},
        PathCase{"trailing_dot_dot_names_a_folder", "a/b/..", "a", true},
        PathCase{"trailing_dot_names_a_folder", "a/.", "a", true},
        PathCase{"dots_inside_names_are_names", "a..b/..c/d..e", "a..b/..c/d..e"},
        PathCase{"device_names_inside_longer_names", "icon.txt/console/com10",
                 "icon.txt/console/com10"},
        PathCase{"colon_inside", "a/C:/x.txt", std::nullopt},
        PathCase{"alternate_data_stream", "app.exe:payload", std::nullopt},
        PathCase{"asterisk", "star*.txt", std::nullopt},
        PathCase{"question_mark", "sub/what?.txt", std::nullopt},
        PathCase{"angle_brackets_pipe_quote", "a<b>|\"c\".txt", std::nullopt},
        PathCase{"control_character", "tab\there.txt", std::nullopt},
        PathCase{"trailing_dot", "sub./x.txt", std::nullopt},
        PathCase{"trailing_blank", "x.txt ", std::nullopt},
        PathCase{"device_name", "CON", std::nullopt},
        PathCase{"device_name_with_extension", "sub/nul.txt", std::nullopt},
        PathCase{"numbered_device_in_lower_case", "com1", std::nullopt},
        PathCase{"numbered_device_with_superscript", "LPT\xC2\xB9.log", std::nullopt},
        PathCase{"parent", "../evil.txt", std::nullopt},
        PathCase{"parent_with_backslash", "..\\evil3.txt", std::nullopt},
        PathCase{"climbs_back_out", "sub/../../evil2.txt", std::nullopt},
        PathCase{"climbs_back_out_with_backslashes", "sub\\..\\..\\evil.txt", std::nullopt},
        PathCase{"climbs_out_after_dots", "./../evil.txt", std::nullopt},
        PathCase{"parent_alone", "..", std::nullopt},
        PathCase{"absolute", "/abs.txt", std::nullopt},
        PathCase{"absolute_with_backslash", "\\abs.txt", std::nullopt},
        PathCase{"unc_share", "\\\\server\\share\\x.txt", std::nullopt},
        PathCase{"drive_letter", "C:/x.txt", std::nullopt},
        PathCase{"drive_letter_with_backslash", "c:\\x.txt", std::nullopt},
        PathCase{"drive_relative", "C:x.txt", std::nullopt},
        PathCase{"empty", "", std::nullopt},
        PathCase{"only_dot", "./", std::nullopt},
        PathCase{"comes_down_to_the_folder_itself", "a/..", std::nullopt}),
    [](const testing::TestParamInfo<PathCase>& test) { return test.param.test_name; });

bool starts_with_working_folder(std::string_view member_name) {
    const std::optional<MemberPath> path = safe_member_path(member_name);
    return path && first_component_is(*path, "my_tmp");
}

TEST(FirstComponentIs, MatchesTheFirstFolderOrTheWholeName) {
    EXPECT_TRUE(starts_with_working_folder("my_tmp/inner.txt"));
    EXPECT_TRUE(starts_with_working_folder("my_tmp"));
    EXPECT_TRUE(starts_with_working_folder("my_tmp/"));
    EXPECT_TRUE(starts_with_working_folder("my_tmp\\inner.txt"));
    EXPECT_TRUE(starts_with_working_folder("./my_tmp/inner.txt"));
    EXPECT_TRUE(starts_with_working_folder("sub/../my_tmp/inner.txt"));
}

TEST(FirstComponentIs, IgnoresTheNameElsewhereAndLongerNames) {
    EXPECT_FALSE(starts_with_working_folder("sub/my_tmp/inner.txt"));
    EXPECT_FALSE(starts_with_working_folder("my_tmp2/inner.txt"));
    EXPECT_FALSE(starts_with_working_folder("my_tmp.txt"));
    EXPECT_FALSE(starts_with_working_folder("my_tm"));
}

TEST(FirstComponentIs, ComparesCaseAsTheFileSystemDoes) {
#ifdef _WIN32
    EXPECT_TRUE(starts_with_working_folder("MY_TMP/inner.txt"));
    EXPECT_TRUE(starts_with_working_folder("My_Tmp"));
#else
    EXPECT_FALSE(starts_with_working_folder("MY_TMP/inner.txt"));
    EXPECT_FALSE(starts_with_working_folder("My_Tmp"));
#endif
}

}  // namespace
