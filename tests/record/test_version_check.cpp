/*
 * Checks how the version in a manifest is compared with the one in an installed record, and how
 * the offered version is turned into text. One table of JSON pairs drives a parameterised test: a
 * row holds either the expected answer or the exact message of the VersionError. The tests after
 * it call offered_version_text with whole numbers, with a fraction and with values it must refuse.
 */
#include "updater/record/version_check.h"

#include "support/case_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

struct Comparison {
    std::string name;
    std::string record;
    std::string manifest;
    std::optional<bool> newer;  // nothing: cannot be compared
    // Compared with the whole of what(), and read only when `newer` is empty, so rows that have an
    // answer leave it out.
    std::string description = {};
};

// GoogleTest prints a failing case's parameter with this operator, and finds it because it stands
// in the same namespace as Comparison.
std::ostream& operator<<(std::ostream& out, const Comparison& c) { return out << c.name; }

class VersionComparison : public testing::TestWithParam<Comparison> {};

// {"version": [1, 1, ...]} with `count` elements.
std::string long_list_version(std::size_t count) {
    // The first element is already written here, so the loop starts at 1: a count of 3 gives
    // [1,1,1].
    std::string text = R"({"version": [1)";
    for (std::size_t i = 1; i < count; ++i) {
        text += ",1";
    }
    return text + "]}";
}

}  // namespace

TEST_P(VersionComparison, DecidesOrSaysWhyItCannot) {
    const Comparison& c = GetParam();
    const Json record = Json::parse(c.record);
    const Json manifest = Json::parse(c.manifest);
    // Asks whether the row has an answer, not what the answer is: a row that expects false comes
    // in here too.
    if (c.newer) {
        EXPECT_EQ(offered_is_newer(record, manifest), *c.newer) << c.record << " " << c.manifest;
        return;
    }
    try {
        offered_is_newer(record, manifest);
        // Reached only when nothing was thrown. An exception of another type passes the handler
        // below and GoogleTest reports it as a failure.
        ADD_FAILURE() << "compared " << c.record << " with " << c.manifest;
    } catch (const VersionError& failure) {
        EXPECT_EQ(std::string(failure.what()), c.description);
    }
}

// Some rows rule out a tempting shortcut. 18446744073709551615 is the largest unsigned 64-bit
// value and would become -1 as a signed one, making the offer look newer. 9007199254740993 is 2^53
// + 1, which a double rounds to 2^53, so both sides would look equal. As texts, "10" comes before
// "9" because '1' sorts before '9'.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionComparison,
    testing::Values(
        Comparison{"whole_newer", R"({"version": 1})", R"({"version": 2})", true},
        Comparison{"whole_equal", R"({"version": 2})", R"({"version": 2})", false},
        Comparison{"whole_older", R"({"version": 3})", R"({"version": 2})", false},
        Comparison{"negative_installed", R"({"version": -1})", R"({"version": 0})", true},
        Comparison{"fraction_offered", R"({"version": 2})", R"({"version": 2.5})", true},
        Comparison{"fraction_equal_to_whole", R"({"version": 2.0})", R"({"version": 2})", false},
        Comparison{"unsigned_against_signed", R"({"version": 18446744073709551615})",
                   R"({"version": 9223372036854775807})", false},
        Comparison{"beyond_double_precision", R"({"version": 9007199254740992})",
                   R"({"version": 9007199254740993})", true},
        Comparison{"texts", R"({"version": "abc"})", R"({"version": "abd"})", true},
        Comparison{"texts_by_character_codes", R"({"version": "10"})", R"({"version": "9"})",
                   true},
        Comparison{"installed_missing", R"({})", R"({"version": 1})", std::nullopt, "version"},
        Comparison{"offered_missing", R"({"version": 1})", R"({"files": []})", std::nullopt,
                   "version"},
        Comparison{"record_a_list", R"([1, 2])", R"({"version": 1})", std::nullopt,
                   "the installed-version record is not a JSON object"},
        Comparison{"number_against_text", R"({"version": 1})", R"({"version": "2"})",
                   std::nullopt,
                   R"(cannot compare the installed version 1 with the offered version "2")"},
        Comparison{"null_against_number", R"({"version": null})", R"({"version": 1})",
                   std::nullopt,
                   "cannot compare the installed version null with the offered version 1"},
        // A value that is no number is described, not written out whole.
        Comparison{"nested_lists", R"({"version": 1})", R"({"version": [[[[1]]]]})",
                   std::nullopt,
                   "cannot compare the installed version 1 with the offered version (a list of "
                   "1 element)"},
        Comparison{"long_list", R"({"version": 1})", long_list_version(10'000), std::nullopt,
                   "cannot compare the installed version 1 with the offered version (a list of "
                   "10000 elements)"},
        Comparison{"object", R"({"version": {"major": 1, "minor": 2}})", R"({"version": 1})",
                   std::nullopt,
                   "cannot compare the installed version (an object of 2 members) with the "
                   "offered version 1"},
        Comparison{"long_text", R"({"version": 1})",
                   R"({"version": ")" + std::string(5000, 'x') + R"("})", std::nullopt,
                   "cannot compare the installed version 1 with the offered version (a text of "
                   "5000 bytes)"}), CaseName());

TEST(OfferedVersion, ShowsAWholeNumber) {
    EXPECT_EQ(offered_version_text(Json::parse(R"({"version": 7})")), "7");
    EXPECT_EQ(offered_version_text(Json::parse(R"({"version": -3})")), "-3");
    // Too large for a signed 64-bit integer, so the text has to come from the unsigned value.
    EXPECT_EQ(offered_version_text(Json::parse(R"({"version": 18446744073709551615})")),
              "18446744073709551615");
    // The fraction is cut off, not rounded: 2.9 shows as 2.
    EXPECT_EQ(offered_version_text(Json::parse(R"({"version": 2.9})")), "2");
}

// The list is described by its length, in the same words as in a failed comparison, so the message
// stays short for 10000 elements.
TEST(OfferedVersion, DescribesAValueThatIsNoNumberByItsKind) {
    try {
        offered_version_text(Json::parse(long_list_version(10'000)));
        ADD_FAILURE() << "no exception";
    } catch (const VersionError& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "the offered version (a list of 10000 elements) is not a whole number");
    }
}

// 1e300 is a number but fits no 64-bit integer, and "[]" is no object that could have a version;
// both must end in the same exception type as a missing version.
TEST(OfferedVersion, FailsWhenMissingOrNotANumber) {
    for (const char* manifest : {R"({"files": []})", R"({"version": "5"})", R"({"version": true})",
                                 R"({"version": null})", R"({"version": 1e300})", "[]"}) {
        EXPECT_THROW(offered_version_text(Json::parse(manifest)), VersionError) << manifest;
    }
}
