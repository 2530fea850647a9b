/*
 * Checks how the name of an archive member is turned into a path below the target folder, or
 * rejected. A table of names runs through one parameterized test, which compares the normalized
 * path and whether it names a folder. Rejection is expected for names that are absolute, start
 * with a drive letter, climb above the top or come down to nothing.
 */
#include "updater/member_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

// `test_name` becomes part of the test's name in GoogleTest, so it must be unique in the table and
// use only letters, digits and underscores.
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
        // The message is evaluated only when the expectation fails, and then `path` has a value,
        // so reading it is valid.
        EXPECT_FALSE(path.has_value()) << "would write to " << path->relative;
        return;
    }
    // Must be an ASSERT: the lines below dereference `path`.
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->relative, *c.relative);
    EXPECT_EQ(path->folder, c.folder);
}

// Components are resolved from left to right: "a/b/../c.txt" drops "b" and gives "a/c.txt", while
// "sub/../../evil2.txt" returns to the top and then leaves it, so it is rejected although it
// starts inside.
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
        PathCase{"dots_inside_names_are_names", "a..b/..c/d..", "a..b/..c/d.."},
        PathCase{"colon_inside_is_a_name", "a/C:/x.txt", "a/C:/x.txt"},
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

}  // namespace
