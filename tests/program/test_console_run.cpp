// The whole program without a display: the update run against a local HTTPS server, its
// log on standard output and its outcome in the exit status.

#include "support/case_name.h"
#include "support/installation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string manifest = "update_info.inf";

// One row of the decision table: what is installed, what is offered, and what the run must print
// and return. The stream operator makes a failing test show the row's name instead of the contents
// of its fields.
struct DecisionCase {
    std::string name;
    std::optional<std::string> record;  // nothing: no record file
    std::string manifest;
    std::vector<std::string> decision;  // the lines after the opening ones
    int status = 0;
    std::string failure = {};           // on standard error when the run failed

    friend std::ostream& operator<<(std::ostream& out, const DecisionCase& c) {
        return out << c.name;
    }
};

// In the table this line follows the one telling why the two versions could not be compared. The
// run then goes on as if an update were due, so it still fails when the offered version is not a
// whole number.
const std::vector<std::string> consider = {"Consider registering the product for updates"};

class UpdateDecision : public testing::TestWithParam<DecisionCase> {};

}  // namespace

TEST_P(UpdateDecision, LogsTheDecisionInOrder) {
    const DecisionCase& c = GetParam();
    program_test_server().put(manifest, c.manifest);
    Installation installation;
    // Without a record no file is written at all, which is a different case from a record that
    // cannot be parsed, though both are expected to log the same lines.
    if (c.record) {
        write_file(installation.record(), *c.record);
    }

    const ProcessResult run = installation.run_in_console();

    EXPECT_EQ(lines_of(run.out), concat(opening_lines(installation), c.decision));
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.failure.empty()) {
        // The first and the last line break being the same one means that standard error holds no
        // second line. The check also passes when there is no line break at all.
        EXPECT_EQ(run.err.find('\n'), run.err.rfind('\n')) << "only the console-mode notice: "
                                                          << run.err;
    } else {
        EXPECT_NE(run.err.find(c.failure), std::string::npos) << run.err;
    }
    // This holds for failing rows too: even a manifest that is not JSON is kept byte for byte.
    EXPECT_EQ(read_file(installation.working_folder() / manifest), c.manifest)
        << "the downloaded manifest stays in the working folder";
    if (c.record) {
        EXPECT_EQ(read_file(installation.record()), *c.record) << "deciding never writes";
    }
}

// Whole numbers, fractions and pairs of texts are compared directly: 2.5 against 3 updates, 4
// against 3 does not, and "b" against "a" does not. A record that cannot be parsed counts as
// having no version, so the one with a byte order mark gets version 3 although it says 5. The
// offered version must be a whole number only when an update is due: offering "a" to an installed
// "b" ends with status 0, while offering "b" to an installed "a" fails.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateDecision,
    testing::Values(
        DecisionCase{"no_record_installs_what_is_offered", std::nullopt,
                     R"({"version": 1, "files": []})",
                     concat(concat({"version"}, consider), {"Updating to 1", "Files to be Updated"})},
        DecisionCase{"equal", R"({"version": 3})", R"({"version": 3, "files": []})",
                     {"No Update required"}},
        DecisionCase{"installed_greater_no_downgrade", R"({"version": 4})",
                     R"({"version": 3, "files": []})", {"No Update required"}},
        DecisionCase{"installed_smaller", R"({"version": 2, "owner": "x"})",
                     R"({"version": 3, "files": ["notes.txt"]})",
                     {"Updating to 3", "Files to be Updated", "notes.txt", "no match"}},
        DecisionCase{"fraction_against_whole", R"({"version": 2.5})", R"({"version": 3, "files": []})",
                     {"Updating to 3", "Files to be Updated"}},
        DecisionCase{"text_against_number", R"({"version": "2"})", R"({"version": 3, "files": []})",
                     concat(concat({R"(cannot compare the installed version "2" with the offered version 3)"},
                                   consider),
                            {"Updating to 3", "Files to be Updated"})},
        DecisionCase{"two_texts_installed_greater", R"({"version": "b", "files": []})", R"({"version": "a"})",
                     {"No Update required"}},
        DecisionCase{"two_texts_offered_greater_cannot_be_shown", R"({"version": "a"})",
                     R"({"version": "b", "files": []})", {}, 1,
                     R"(the offered version "b" is not a whole number)"},
        DecisionCase{"record_with_byte_order_mark_is_empty", "\xEF\xBB\xBF{\"version\": 5}",
                     R"({"version": 3, "files": []})",
                     concat(concat({"version"}, consider), {"Updating to 3", "Files to be Updated"})},
        DecisionCase{"record_not_json_is_empty", "version=5", R"({"version": 3, "files": []})",
                     concat(concat({"version"}, consider), {"Updating to 3", "Files to be Updated"})},
        DecisionCase{"record_a_list", "[5]", R"({"version": 3, "files": []})",
                     concat(concat({"the installed-version record is not a JSON object"}, consider),
                            {"Updating to 3", "Files to be Updated"})},
        DecisionCase{"manifest_without_version", R"({"version": 1})", R"({"files": []})",
                     concat({"version"}, consider), 1, "version"},
        DecisionCase{"manifest_version_a_text", R"({"version": 1})", R"({"version": "7"})",
                     concat({R"(cannot compare the installed version 1 with the offered version "7")"},
                            consider),
                     1, R"(the offered version "7" is not a whole number)"},
        DecisionCase{"manifest_not_json", R"({"version": 1})", "<html>busy</html>", {}, 1,
                     "is not JSON"}),
    CaseName());

TEST(ConsoleRun, AManifestThatCannotBeDownloadedEndsTheLogAtWgetting) {
    program_test_server().put(manifest, R"({"version": 1})");
    // The manifest is published and then made to answer 404, so the failure comes from the status
    // and not from a missing entry.
    program_test_server().fail_with_status(manifest, 404);
    Installation installation;

    const ProcessResult run = installation.run_in_console();
    // The server is shared by the tests of this process, so the fault is lifted as soon as the run
    // is over, before anything is checked.
    program_test_server().clear_faults(manifest);

    auto expected = opening_lines(installation);
    // The dropped entry is the manifest's path, which a run logs after the download; the log must
    // therefore end at the "Wgetting" line.
    expected.pop_back();
    EXPECT_EQ(lines_of(run.out), expected);
    EXPECT_NE(run.err.find("404"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(program_test_server().url(manifest)), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1);
}

TEST(ConsoleRun, ASecondStartAfterNoUpdateLogsTheLeftoverFolderAndDecidesAgain) {
    program_test_server().put(manifest, R"({"version": 3})");
    Installation installation;
    // Equal versions make the first run succeed without an update, and such a run leaves its
    // working folder behind for the second start to find.
    write_file(installation.record(), R"({"version": 3})");
    ASSERT_EQ(installation.run_in_console().status, 0);

    program_test_server().put(manifest, R"({"version": 4, "files": []})");
    const ProcessResult second = installation.run_in_console();

    const auto lines = lines_of(second.out);
    const auto working = installation.working_folder().string();
    // Stops the test before lines[6] is read from a log that is too short. Index 5 is the working
    // folder, as in a first run; index 6, where a first run logs "Wgetting", now holds the
    // complaint that the folder exists.
    ASSERT_GE(lines.size(), 7U);
    EXPECT_EQ(lines[5], working);
    EXPECT_NE(lines[6].find("File exists"), std::string::npos) << lines[6];
    EXPECT_NE(lines[6].find(working), std::string::npos) << lines[6];
    // The new manifest lists no files, so nothing follows this heading.
    EXPECT_EQ(lines.back(), "Files to be Updated");
    EXPECT_EQ(read_file(installation.working_folder() / manifest), R"({"version": 4, "files": []})")
        << "the fresh manifest replaced the leftover one";
    EXPECT_EQ(second.status, 0);
}

TEST(ConsoleRun, AnInterpreterLaunchIsRefusedAndTouchesNothing) {
    // The copy is the same program; its file name alone makes it refuse to run. No manifest is
    // published here, because the run must end before it would ask for one.
    Installation installation("python3");

    const ProcessResult run = installation.run_in_console();

    EXPECT_EQ(lines_of(run.out),
              (std::vector<std::string>{"Initiating RepeatedTimer", "Target thread started",
                                        "Timer event called ", installation.program().string(),
                                        "Running as script is not supported"}));
    // A refusal is not reported as a failure, so the log and the absent working folder are what
    // tell it from a successful run.
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(fs::exists(installation.working_folder()));
}

TEST(ConsoleRun, SaysWhyItRunsWithoutAWindow) {
    // Equal versions keep the run short and successful, so the notice about the display cannot be
    // mistaken for an error. It goes to standard error and leaves the log on standard output as it
    // is.
    program_test_server().put(manifest, R"({"version": 1})");
    Installation installation;
    write_file(installation.record(), R"({"version": 1})");

    const ProcessResult run = installation.run_in_console();

    EXPECT_NE(run.err.find("No graphical display"), std::string::npos) << run.err;
    EXPECT_EQ(lines_of(run.out).back(), "No Update required");
    EXPECT_EQ(run.status, 0);
}
