/*
 * Checks how an installed-version record is compared with an offered manifest, and how the offered
 * version is shown as text. Both inputs are JSON, so the tables cover numbers of different kinds,
 * strings, missing keys and values that do not go together. A comparison either gives a yes or no,
 * or throws a VersionError whose exact message is checked.
 */
#include "updater/version_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Comparison {
    std::string record;
    std::string manifest;
    std::optional<bool> newer;  // nothing: cannot be compared
    // Used only when `newer` is empty; it is then the whole text of the error, not a part of it.
    std::string description = {};
};

class VersionComparison : public testing::TestWithParam<Comparison> {};

}  // namespace

TEST_P(VersionComparison, DecidesOrSaysWhyItCannot) {
    const Comparison& c = GetParam();
    const Json record = Json::parse(c.record);
    const Json manifest = Json::parse(c.manifest);
    if (c.newer) {
        EXPECT_EQ(offered_is_newer(record, manifest), *c.newer) << c.record << " " << c.manifest;
        return;
    }
    try {
        offered_is_newer(record, manifest);
        // Reached only if the call above did not throw, so a pair that should be incomparable
        // cannot pass unnoticed.
        ADD_FAILURE() << "compared " << c.record << " with " << c.manifest;
    } catch (const VersionError& failure) {
        EXPECT_EQ(std::string(failure.what()), c.description);
    }
}

// The large numbers guard against conversions: 18446744073709551615 would turn into -1 as a signed
// 64-bit value and look older, and 9007199254740992 and 9007199254740993 are equal once turned
// into doubles. Strings compare by character, so "10" comes before "9".
INSTANTIATE_TEST_SUITE_P(
    Table, VersionComparison,
    testing::Values(
        Comparison{R"({"version": 1})", R"({"version": 2})", true},
        Comparison{R"({"version": 2})", R"({"version": 2})", false},
        Comparison{R"({"version": 3})", R"({"version": 2})", false},
        Comparison{R"({"version": -1})", R"({"version": 0})", true},
        Comparison{R"({"version": 2})", R"({"version": 2.5})", true},
        Comparison{R"({"version": 2.0})", R"({"version": 2})", false},
        Comparison{R"({"version": 18446744073709551615})", R"({"version": 9223372036854775807})",
                   false},
        Comparison{R"({"version": 9007199254740992})", R"({"version": 9007199254740993})", true},
        Comparison{R"({"version": "abc"})", R"({"version": "abd"})", true},
        Comparison{R"({"version": "10"})", R"({"version": "9"})", true},
        Comparison{R"({})", R"({"version": 1})", std::nullopt, "version"},
        Comparison{R"({"version": 1})", R"({"files": []})", std::nullopt, "version"},
        Comparison{R"([1, 2])", R"({"version": 1})", std::nullopt,
                   "the installed-version record is not a JSON object"},
        Comparison{R"({"version": 1})", R"({"version": "2"})", std::nullopt,
                   R"(cannot compare the installed version 1 with the offered version "2")"},
        Comparison{R"({"version": null})", R"({"version": 1})", std::nullopt,
                   "cannot compare the installed version null with the offered version 1"}));

TEST(OfferedVersion, ShowsAWholeNumber) {
    EXPECT_EQ(offered_version_text(Json::parse(R"({"version": 7})")), "7");
    EXPECT_EQ(offered_version_text(Json::parse(R"({"version": -3})")), "-3");
    EXPECT_EQ(offered_version_text(Json::parse(R"({"version": 18446744073709551615})")),
              "18446744073709551615");
    // The fraction is cut off, not rounded: 2.9 gives "2".
    EXPECT_EQ(offered_version_text(Json::parse(R"({"version": 2.9})")), "2");
}

TEST(OfferedVersion, FailsWhenMissingOrNotANumber) {
    // 1e300 is a number but far beyond the range of 64-bit integers, so it has to fail like the
    // values of other types.
    for (const char* manifest : {R"({"files": []})", R"({"version": "5"})", R"({"version": true})",
                                 R"({"version": null})", R"({"version": 1e300})", "[]"}) {
        EXPECT_THROW(offered_version_text(Json::parse(manifest)), VersionError) << manifest;
    }
}
