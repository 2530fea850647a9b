/*
 * Tests the staged release of a version, where an installation draws a number from 0 up to 100 and
 * is offered the version when the draw lies below the current share. The draw is tested by itself
 * for stability and even spread. The verdict is then tested with draw and time passed in as plain
 * values, so its results depend on neither the machine nor the clock. Malformed rollouts must be
 * refused with a message naming the fault, and the last test covers how a share is printed.
 */
#include "updater/trust/rollout.h"
#include "updater/trust/rollout_draw.h"
#include "updater/trust/utc_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

using namespace std::chrono_literals;

namespace {

// A text that cannot be read is reported as a failure and replaced by the start of 1970, so the
// caller still gets a value and the other checks run.
std::chrono::sys_seconds at(const char* text) {
    const auto moment = parse_utc_time(text);
    EXPECT_TRUE(moment) << text;
    return moment.value_or(std::chrono::sys_seconds{});
}

// Set before the tests start and used as the start of the schedules below. The rows reach other
// moments by adding to it or taking from it.
const std::chrono::sys_seconds noon = at("2027-01-15T12:00:00Z");

// Takes the rollout as JSON text of whatever kind, so that values which are not objects, such as a
// bare 20, can be tried as well. The text must be valid JSON, or parsing throws before the rollout
// is read.
Json manifest_with(const char* rollout) {
    Json manifest = Json::parse(R"({"version": 5, "files": ["update.zip"]})");
    manifest["rollout"] = Json::parse(rollout);
    return manifest;
}

// What reading the rollout says: empty when it is read.
std::string refusal(const Json& manifest) {
    // Only a RolloutError counts as a refusal. Another exception passes through and fails the
    // calling test.
    try {
        read_rollout(manifest);
        return "";
    } catch (const RolloutError& error) {
        return error.what();
    }
}

}  // namespace

TEST(RolloutDraw, StableForOneInstallationAndVersionApartAcrossVersionsAndFolders) {
    const double draw = rollout_draw("4c4c4544004d3510", "/opt/product/", "5");
    // The range includes 0 but not 100. With "below the share" as the rule, a share of 100 then
    // takes everyone and a share of 0 no one.
    EXPECT_GE(draw, 0.0);
    EXPECT_LT(draw, 100.0);
    // Every start of the program draws again: the same inputs give the same number.
    EXPECT_EQ(rollout_draw("4c4c4544004d3510", "/opt/product/", "5"), draw);
    // These three calls change one input each, so a draw that ignored the version, the folder or
    // the machine would be caught by its own line.
    EXPECT_NE(rollout_draw("4c4c4544004d3510", "/opt/product/", "6"), draw);
    EXPECT_NE(rollout_draw("4c4c4544004d3510", "/home/ann/product/", "5"), draw);
    EXPECT_NE(rollout_draw("4c4c4544004d3511", "/opt/product/", "5"), draw);
    // Fields are kept apart: moving a byte from one to the next is another installation.
    EXPECT_NE(rollout_draw("ab", "c", "5"), rollout_draw("a", "bc", "5"));
    // Without a machine identifier the folder and version still draw.
    EXPECT_NE(rollout_draw("", "/opt/product/", "5"), rollout_draw("", "/opt/product/", "6"));
}

TEST(RolloutDraw, TenThousandInstallationsTakeTheOfferedShareWithinOnePointAndAHalf) {
    // With 10000 draws the spread at a share of 50 is about half a point, so the tolerance of 1.5
    // is about three times that. The machine names are fixed, so the counts repeat from run to run
    // and the test does not fail by chance.
    constexpr int installations = 10000;
    std::printf("%8s %9s %9s %9s\n", "share %", "version", "taken %", "off by");
    for (const std::string version : {"5", "6"}) {
        for (const double share : {1.0, 10.0, 50.0}) {
            int taken = 0;
            for (int i = 0; i < installations; ++i) {
                const std::string machine = "machine-" + std::to_string(i);
                if (rollout_draw(machine, "C:\\Program Files\\Product\\", version) < share) {
                    ++taken;
                }
            }
            // Multiplying by 100.0 first keeps the division out of whole numbers, where it would
            // give 0 for less than the full count.
            const double taken_percent = 100.0 * taken / installations;
            std::printf("%8.0f %9s %9.2f %9.2f\n", share, version.c_str(), taken_percent,
                        taken_percent - share);
            EXPECT_NEAR(taken_percent, share, 1.5) << "version " << version;
        }
    }
}

TEST(RolloutDraw, OtherInstallationsComeFirstInTheNextRelease) {
    // Of the first 10 % for version 5, about 10 % are again among the first 10 % for version 6.
    int first_both = 0;
    // Counts the installations that form the base of the percentage, about 1000 of the 10000.
    int first_in_5 = 0;
    for (int i = 0; i < 10000; ++i) {
        const std::string machine = "machine-" + std::to_string(i);
        // The same machine and folder draw for both versions, so the version is the only
        // difference.
        if (rollout_draw(machine, "/opt/product/", "5") < 10) {
            ++first_in_5;
            first_both += rollout_draw(machine, "/opt/product/", "6") < 10 ? 1 : 0;
        }
    }
    // About 100 of 1000 are expected in both groups. If the draw ignored the version the result
    // would be 100 %, and the same machines would always go first. With no hits at all the
    // division gives NaN, which fails too.
    EXPECT_NEAR(100.0 * first_both / first_in_5, 10.0, 3.0);
}

TEST(Rollout, OfferedAccordingToTheShareTheScheduleAndTheVersionFloor) {
    using Reason = RolloutVerdict::Reason;
    struct Case {
        const char* name;
        const char* rollout;  // nullptr: the manifest has none
        // The record of what is installed. Its version is held against the floor, and it may have
        // none.
        const char* record;
        double draw;
        std::chrono::sys_seconds now;
        Reason reason;
        // The share the verdict must report, even where something else decided: a version below
        // the floor is offered with a share of 1.
        double share;
    };
    // A draw equal to the share is out: 20.0 against 20. A "percent" of 0 halts the release even
    // below the floor. A schedule that has not started also has a share of 0 but is no halt, so
    // versions below the floor are still offered. Shares grow evenly with time: 3 hours of half a
    // day are 3 / 12, or 25, and 30 days into a schedule of 10 stay at 100.
    const Case cases[] = {
        {"no rollout: everyone", nullptr, R"({"version": 4})", 99.9, noon, Reason::no_rollout, 100},
        {"drawn below the share", R"({"percent": 20})", R"({"version": 4})", 19.9, noon,
         Reason::drawn_in, 20},
        {"drawn at the share", R"({"percent": 20})", R"({"version": 4})", 20.0, noon,
         Reason::drawn_out, 20},
        {"a fraction of a percent", R"({"percent": 0.1})", R"({"version": 4})", 0.09, noon,
         Reason::drawn_in, 0.1},
        {"a fraction of a percent, drawn above", R"({"percent": 0.1})", R"({"version": 4})", 0.11,
         noon, Reason::drawn_out, 0.1},
        {"100 offers to all", R"({"percent": 100})", R"({"version": 4})", 99.999, noon,
         Reason::drawn_in, 100},
        {"0 halts", R"({"percent": 0})", R"({"version": 4})", 0.0, noon, Reason::halted, 0},
        {"0 halts below the floor too", R"({"percent": 0, "all_below": 3})", R"({"version": 1})",
         0.0, noon, Reason::halted, 0},
        {"below the floor", R"({"percent": 1, "all_below": 3})", R"({"version": 2})", 99.0, noon,
         Reason::below_floor, 1},
        {"at the floor", R"({"percent": 1, "all_below": 3})", R"({"version": 3})", 99.0, noon,
         Reason::drawn_out, 1},
        {"below a text floor", R"({"percent": 1, "all_below": "2026.10"})",
         R"({"version": "2026.09"})", 99.0, noon, Reason::below_floor, 1},
        {"floor not comparable: the draw decides", R"({"percent": 1, "all_below": 3})",
         R"({"name": "no version"})", 99.0, noon, Reason::drawn_out, 1},
        {"schedule before its start", R"({"start": "2027-01-15T12:00:00Z", "days": 10})",
         R"({"version": 4})", 0.0, noon - 1h, Reason::drawn_out, 0},
        {"schedule at its start", R"({"start": "2027-01-15T12:00:00Z", "days": 10})",
         R"({"version": 4})", 0.0, noon, Reason::drawn_out, 0},
        {"schedule not started, below the floor",
         R"({"start": "2027-01-15T12:00:00Z", "days": 10, "all_below": 3})", R"({"version": 2})",
         50.0, noon - 1h, Reason::below_floor, 0},
        {"schedule midway, drawn below", R"({"start": "2027-01-15T12:00:00Z", "days": 10})",
         R"({"version": 4})", 49.9, noon + 5 * 24h, Reason::drawn_in, 50},
        {"schedule midway, drawn above", R"({"start": "2027-01-15T12:00:00Z", "days": 10})",
         R"({"version": 4})", 50.1, noon + 5 * 24h, Reason::drawn_out, 50},
        {"schedule of half a day, a quarter in", R"({"start": "2027-01-15T12:00:00Z", "days": 0.5})",
         R"({"version": 4})", 49.0, noon + 3h, Reason::drawn_out, 25},
        {"schedule past its end", R"({"start": "2027-01-15T12:00:00Z", "days": 10})",
         R"({"version": 4})", 99.999, noon + 30 * 24h, Reason::drawn_in, 100},
    };
    for (const Case& c : cases) {
        Json manifest = Json::parse(R"({"version": 5})");
        // Without a rollout text the manifest lacks the member altogether, which offers the
        // version to everyone.
        if (c.rollout) {
            manifest = manifest_with(c.rollout);
        }
        const RolloutVerdict verdict =
            rollout_verdict(manifest, Json::parse(c.record), c.draw, c.now);
        EXPECT_EQ(verdict.reason, c.reason) << c.name;
        // Shares of a schedule come from a division of times, so they are compared with a small
        // tolerance.
        EXPECT_NEAR(verdict.share, c.share, 1e-9) << c.name;
        // The offer must follow from the reason alone: three reasons offer the version, while
        // halted and drawn_out do not.
        EXPECT_EQ(verdict.offered(), c.reason == Reason::no_rollout ||
                                         c.reason == Reason::drawn_in ||
                                         c.reason == Reason::below_floor)
            << c.name;
    }
}

TEST(Rollout, MalformedRolloutRefusedNamingTheFault) {
    struct Case {
        const char* rollout;
        // A part of the message, enough to tell which fault was found. The loop checks the
        // beginning and the end separately.
        const char* fault;
    };
    // The misspelt "precent" is intended: an unknown member is refused and not skipped, so a slip
    // in the manifest cannot silently change who gets the release. A share and a schedule exclude
    // each other, and a schedule needs both of its members.
    const Case cases[] = {
        {R"(20)", "the rollout is number, not an object"},
        {R"({})", "the rollout names no share"},
        {R"({"percent": "20"})", "member \"percent\" is \"20\", not a number"},
        {R"({"percent": true})", "member \"percent\" is true, not a number"},
        {R"({"percent": -1})", "share \"percent\": -1 is not from 0 to 100"},
        {R"({"percent": 100.5})", "share \"percent\": 100.5 is not from 0 to 100"},
        {R"({"precent": 20})", "unknown member \"precent\""},
        {R"({"start": "2027-01-15T12:00:00Z"})", "needs both \"start\" and \"days\", it has only \"start\""},
        {R"({"days": 7})", "needs both \"start\" and \"days\", it has only \"days\""},
        {R"({"start": "2027-01-15 12:00", "days": 7})", "\"start\" \"2027-01-15 12:00\" is not a UTC time"},
        {R"({"start": "2027-01-15T12:00:00Z", "days": 0})", "\"days\": 0 is not a number of days above 0"},
        {R"({"start": "2027-01-15T12:00:00Z", "days": 40000})", "\"days\": 40000 is not a number"},
        {R"({"percent": 10, "start": "2027-01-15T12:00:00Z", "days": 7})", "has both a share"},
        {R"({"percent": 10, "all_below": [3]})", "\"all_below\" [3] is not a version"},
    };
    for (const Case& c : cases) {
        const std::string message = refusal(manifest_with(c.rollout));
        EXPECT_TRUE(message.starts_with("update_info.inf: the rollout ")) << message;
        EXPECT_NE(message.find(c.fault), std::string::npos) << c.rollout << ": " << message;
        // The message must also tell the user what came of it, namely that nothing was installed.
        EXPECT_TRUE(message.ends_with("; nothing installed")) << message;
    }
    // Counterparts to the table: no rollout, and a valid one with a fraction and a text floor, are
    // read without complaint.
    EXPECT_EQ(refusal(Json::parse(R"({"version": 5})")), "");
    EXPECT_EQ(refusal(manifest_with(R"({"percent": 0.1, "all_below": "2026.10"})")), "");
}

TEST(Rollout, ShareShownAsAPersonWritesIt) {
    // Whole numbers appear without a decimal point, and fractions are shortened. Two fixed
    // decimals would turn 0.001 into 0.00, whereas four significant digits give both 37.28 and
    // 0.001.
    EXPECT_EQ(share_text(20), "20");
    EXPECT_EQ(share_text(0.1), "0.1");
    EXPECT_EQ(share_text(0), "0");
    EXPECT_EQ(share_text(100), "100");
    EXPECT_EQ(share_text(37.2839), "37.28");
    EXPECT_EQ(share_text(0.001), "0.001");
}
