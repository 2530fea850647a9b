/*
 * Checks two decisions about a member's name: where below the target folder the member goes, if
 * anywhere, and whether its first component is one the updater keeps for itself. The second
 * decision works on the result of the first, so reserved_name_taken sees a path whose separators,
 * dots and climbs are already resolved. The tables have no platform condition, so the same answers
 * are expected on Linux and on Windows.
 */
#include "updater/archive/member_path.h"
#include "updater/archive/reserved_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace {

struct PathCase {
    std::string test_name;
    // The name as the archive holds it. Slash and backslash both separate components, while the
    // expected path has slashes only: a\b\c.txt becomes a/b/c.txt.
    std::string member_name;
    // Nothing: the member is skipped.
    std::optional<std::string> relative;
    // True when the name ends in a separator or in a dot or dot-dot component. The expected path
    // has no trailing slash, so this flag alone tells the folder "a/b/" from a file "a/b". It is
    // not compared for a skipped member.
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
        // The streamed text is evaluated only if the expectation fails, which is just when the
        // path has a value to dereference.
        EXPECT_FALSE(path.has_value()) << "would write to " << path->relative;
        return;
    }
    // ASSERT leaves the test here when there is no path, so the dereferences below are not reached
    // without one.
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->relative, *c.relative);
    EXPECT_EQ(path->folder, c.folder);
}

// In a/b/../c.txt the dot-dot takes back b, which leaves a/c.txt. In sub/../../evil2.txt the
// second one has nothing left to take back, so the member is skipped, as is a name that comes down
// to no component at all. Names with a special meaning on Windows are refused everywhere. A device
// name counts in either case and with an extension, as in sub/nul.txt, but not as part of a longer
// name: console and com10 pass.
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

// The names the updater keeps for itself at the top of an installation, as a run reserves them.
const ReservedNames reserved{{"my_tmp", "the working folder"},
                             {"registration.inf", "the record"},
                             {"update.lock", "the lock"},
                             {"update_info.inf", "the manifest"},
                             {"update_info.inf.minisig", "the signature"},
                             {"\xC3\x84nderung.zip", "an archive"}};

struct ReservedCase {
    std::string test_name;
    std::string member_name;
    // What reserved_name_taken names when names are compared as on Linux (byte for byte)
    // and as on Windows (ignoring case); empty: nothing.
    std::string on_linux;
    // Wherever on_linux names a reason, this names the same one, as a match byte for byte also
    // holds when case is ignored. The reverse does not hold: Update.Lock is taken here only.
    std::string on_windows;
};

std::ostream& operator<<(std::ostream& out, const ReservedCase& c) { return out << c.test_name; }

// Takes a member name through both decisions and gives the reason text of the reserved name it
// hits. A refused name gives a text of its own rather than an empty one, so that it cannot pass
// for a name that is free.
std::string taken_by(const std::string& member_name, NameCase names_compare) {
    const std::optional<MemberPath> path = safe_member_path(member_name);
    if (!path) {
        return "<unsafe>";
    }
    const ReservedName* taken = reserved_name_taken(*path, reserved, names_compare);
    return taken == nullptr ? std::string() : taken->why;
}

class ReservedNameTaken : public testing::TestWithParam<ReservedCase> {};

// The way of comparing is passed in rather than taken from the platform, so a run on one system
// checks the answers for both.
TEST_P(ReservedNameTaken, ByTheFirstComponentAsEachSystemComparesNames) {
    const ReservedCase& c = GetParam();
    EXPECT_EQ(taken_by(c.member_name, NameCase::exact), c.on_linux);
    EXPECT_EQ(taken_by(c.member_name, NameCase::ignored), c.on_windows);
}

// Only the first component counts and it must match in full: registration.inf/x hits the record,
// sub/registration.inf and registration.inf.bak do not. Ignoring case reaches beyond ASCII: C3 84
// and C3 A4 are the capital and small a with diaeresis, and C5 BF is the long s, which folds to s.
// A name that is not valid UTF-8 matches nothing here. When adding names, note that a hex escape
// swallows any hex digits after it, so a following letter from a to f needs the literal split.
INSTANTIATE_TEST_SUITE_P(
    Members, ReservedNameTaken,
    testing::Values(
        ReservedCase{"working_folder_as_a_folder", "my_tmp/inner.txt", "the working folder",
                     "the working folder"},
        ReservedCase{"working_folder_as_a_file", "my_tmp", "the working folder",
                     "the working folder"},
        ReservedCase{"working_folder_named_as_a_folder", "my_tmp/", "the working folder",
                     "the working folder"},
        ReservedCase{"backslash_separates", "my_tmp\\inner.txt", "the working folder",
                     "the working folder"},
        ReservedCase{"reached_through_dots", "./sub/../my_tmp/inner.txt", "the working folder",
                     "the working folder"},
        ReservedCase{"record", "registration.inf", "the record", "the record"},
        ReservedCase{"record_as_a_folder", "registration.inf/x", "the record", "the record"},
        ReservedCase{"record_in_other_letters", "REGISTRATION.inf", "", "the record"},
        ReservedCase{"lock", "update.lock", "the lock", "the lock"},
        ReservedCase{"lock_in_other_letters", "Update.Lock", "", "the lock"},
        ReservedCase{"manifest", "update_info.inf", "the manifest", "the manifest"},
        ReservedCase{"manifest_in_capitals", "UPDATE_INFO.INF", "", "the manifest"},
        ReservedCase{"signature", "update_info.inf.minisig", "the signature", "the signature"},
        ReservedCase{"signature_in_other_letters", "update_info.inf.MINISIG", "",
                     "the signature"},
        ReservedCase{"archive_with_a_letter_beyond_ascii", "\xC3\x84nderung.zip", "an archive",
                     "an archive"},
        ReservedCase{"archive_in_other_letters_beyond_ascii", "\xC3\xA4NDERUNG.ZIP", "",
                     "an archive"},
        ReservedCase{"long_s_folds_to_s", "update_info.inf.mini\xC5\xBFig", "",
                     "the signature"},
        ReservedCase{"not_utf8", "update.lock\xFF", "", ""},
        ReservedCase{"deeper_down", "sub/registration.inf", "", ""},
        ReservedCase{"deeper_down_in_other_letters", "sub/UPDATE.LOCK", "", ""},
        ReservedCase{"longer_name", "registration.inf.bak", "", ""},
        ReservedCase{"shorter_name", "update_info", "", ""},
        ReservedCase{"working_folder_with_a_suffix", "my_tmp2/inner.txt", "", ""},
        ReservedCase{"the_updater_itself", "Update", "", ""}),
    [](const testing::TestParamInfo<ReservedCase>& test) { return test.param.test_name; });

}  // namespace
