/*
 * Puts file names through two separate checks, one for names that could lead out of a folder and
 * one for names Windows cannot store. Both return an optional refusal text, and both tables feed
 * the same helper, which expects either no refusal or one that contains the row's text.
 */
#include "updater/files/file_names.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct NameCase {
    std::string label;
    std::string name;
    std::string reason;  // a part of the refusal; empty: accepted
};

// googletest prints a parameter with this operator, so a failing row shows up by its label.
std::ostream& operator<<(std::ostream& out, const NameCase& c) { return out << c.label; }

class PlainName : public testing::TestWithParam<NameCase> {};
class WindowsName : public testing::TestWithParam<NameCase> {};

// ASSERT_TRUE returns from the function it stands in, which must be void. It keeps the dereference
// after it from touching an empty optional, and in the other branch `*refusal` is evaluated only
// if there is a refusal to show.
void expect_verdict(const std::optional<std::string>& refusal, const NameCase& c) {
    if (c.reason.empty()) {
        EXPECT_FALSE(refusal) << *refusal;
    } else {
        ASSERT_TRUE(refusal) << c.name;
        EXPECT_PRED_FORMAT2(testing::IsSubstring, c.reason, *refusal);
    }
}

// Test names allow only letters, digits and underscores and must be unique within the table, so
// they come from the label and not from the file name under test.
std::string case_label(const testing::TestParamInfo<NameCase>& param_info) {
    return param_info.param.label;
}

}  // namespace

TEST_P(PlainName, RefusesWhatCouldLeaveTheFolder) {
    expect_verdict(not_plain_name_reason(GetParam().name), GetParam());
}

// The NUL row gives its length of 3 explicitly, as a string built from the bare literal would end
// at the NUL and test just "a". Three dots pass, because only "." and ".." have a meaning as
// folders.
INSTANTIATE_TEST_SUITE_P(
    Table, PlainName,
    testing::Values(NameCase{"file", "update.zip", ""},
                    NameCase{"hidden_file", ".config", ""},
                    NameCase{"three_dots", "...", ""},
                    NameCase{"empty", "", "not a plain file name"},
                    NameCase{"dot", ".", "not a plain file name"},
                    NameCase{"dot_dot", "..", "not a plain file name"},
                    NameCase{"slash", "a/b", "separator"},
                    NameCase{"backslash", "a\\b", "separator"},
                    NameCase{"drive_colon", "c:x", "colon"},
                    NameCase{"nul", std::string("a\0b", 3), "NUL"}),
    case_label);

TEST_P(WindowsName, RefusesWhatWindowsCannotStore) {
    expect_verdict(windows_refusal_reason(GetParam().name), GetParam());
}

// Device names are matched against the part before the first dot, without regard to case or blanks
// before that dot: "aux.tar.gz" and "prn .txt" are refused, while "console.zip" and "com10" only
// begin like one. The literal with \x7F is split because the "b" after it would otherwise be read
// as another hexadecimal digit. The last row expects the control character spelled out as \x01 in
// the refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowsName,
    testing::Values(
        NameCase{"plain", "update.zip", ""},
        NameCase{"inner_blank", "b c.zip", ""},
        NameCase{"inner_dots", "app.1.2.zip", ""},
        NameCase{"leading_blank", " a.zip", ""},
        NameCase{"non_ascii", "caf\xC3\xA9.zip", ""},
        NameCase{"device_prefix_only", "console.zip", ""},
        NameCase{"com_without_digit", "com.zip", ""},
        NameCase{"com_two_digits", "com10", ""},
        NameCase{"delete_character", "a\x7F" "b", ""},
        NameCase{"con", "CON", "device name"},
        NameCase{"nul_with_extension", "nul.zip", "device name"},
        NameCase{"aux_two_extensions", "aux.tar.gz", "device name"},
        NameCase{"prn_blank_before_dot", "prn .txt", "device name"},
        NameCase{"com_digit_mixed_case", "Com1.txt", "device name"},
        NameCase{"com_zero", "COM0", "device name"},
        NameCase{"lpt_nine", "lpt9", "device name"},
        NameCase{"lpt_superscript", "LPT\xC2\xB9", "device name"},
        NameCase{"question_mark", "a?b.zip", "holds \"?\""},
        NameCase{"star", "*", "holds \"*\""},
        NameCase{"bar", "a|b", "holds \"|\""},
        NameCase{"less", "<x", "holds \"<\""},
        NameCase{"greater", "x>", "holds \">\""},
        NameCase{"quote", "\"q\"", "holds \"\"\""},
        NameCase{"colon", "a:b", "holds \":\""},
        NameCase{"trailing_dot", "a.", "ends with a dot or a blank"},
        NameCase{"trailing_blank", "a.zip ", "ends with a dot or a blank"},
        NameCase{"tab", "tab\t.zip", "control character"},
        NameCase{"control_shown_escaped", "a\x01.zip", "\"a\\x01.zip\""}),
    case_label);
