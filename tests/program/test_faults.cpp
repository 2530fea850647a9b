// What the updater survives: the real program in console mode against a local HTTPS server,
// one fault per row. Each row says what the user sees (log lines, standard error, exit status)
// and what holds afterwards, then takes the fault away and starts the program again, which
// must bring the installation to the new version. In every row nothing beside the
// installation folder is written, every installation file is whole and of the old or the new
// version, the record is the old or the new one, and no temporary file is left.
// tests/program/FAULTS.md is this table as a person reads it. The rows themselves are in
// fault_rows_*.cpp, a file for each group, and fault_table.h says what a row holds.

#include "fault_steps.h"
#include "fault_table.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

namespace {

bool logged(const StartResult& run, const std::string& line) {
    const auto lines = lines_of(run.out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Standard error without the notice that the run has no window and, when the run was
// measured, without /usr/bin/time's figure on the last line.
std::string failure_lines(const std::string& err, bool measured) {
    auto lines = lines_of(err);
    if (measured && !lines.empty()) {
        lines.pop_back();
    }
    std::string failures;
    for (const std::string& line : lines) {
        if (!line.starts_with("No graphical display: ")) {
            failures += line + "\n";
        }
    }
    return failures;
}

void report_cost(const std::string& what, const StartResult& run) {
    testing::Test::RecordProperty(what + "_ms", std::to_string(run.took.count()));
    const std::string peak = run.peak_rss_kib ? std::to_string(*run.peak_rss_kib) : "unknown";
    testing::Test::RecordProperty(what + "_peak_rss_kib", peak);
    std::cout << what << ": " << run.took.count() << " ms, peak resident memory " << peak
              << " KiB\n";
}

class FaultTable : public testing::TestWithParam<FaultRow> {};

}  // namespace

TEST_P(FaultTable, WhatIsSeenAndWhatHolds) {
    const FaultRow& row = GetParam();
    // The group the row was instantiated under picks the program build and port (see
    // tests/program/CMakeLists.txt).
    const std::string suite =
        testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
    FaultScene scene(fault_lane_of_group(suite.substr(0, suite.find('/'))));
    if (!row.tmpfs.empty() && (!row.tmpfs_if_root || running_as_root())) {
        scene.mount_or_skip("", row.tmpfs);
        if (IsSkipped()) {
            return;
        }
    }
    scene.install_old_version();
    scene.start_server();
    if (row.fault) {
        row.fault(scene);
    }
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }

    std::function<bool()> kill_when;
    if (row.kill_when) {
        kill_when = [&] { return row.kill_when(scene); };
    }
    const StartResult first =
        row.kill_at.empty()
            ? scene.start(!row.cost_report.empty(), row.ends_within)
            : scene.start_and_kill(scene.expand(row.kill_at), row.kill_times, kill_when);
    SCOPED_TRACE("first start, standard output:\n" + first.out + "standard error:\n" + first.err);

    EXPECT_EQ(first.status, row.status);
    if (!row.last_line.empty()) {
        EXPECT_EQ(last_line_of(first.out), scene.expand(row.last_line));
    }
    for (const std::string& line : row.lines) {
        EXPECT_TRUE(logged(first, scene.expand(line))) << "not logged: " << scene.expand(line);
    }
    if (row.error.empty()) {
        EXPECT_EQ(failure_lines(first.err, !row.cost_report.empty()), "");
    } else {
        EXPECT_TRUE(contains(first.err, scene.expand(row.error)))
            << "not on standard error: " << scene.expand(row.error);
    }
    scene.expect_installation(row.files, row.record, !row.kill_at.empty(), row.stay_old);
    if (row.also) {
        row.also(scene, first);
    }
    if (!row.cost_report.empty()) {
        report_cost(row.cost_report, first);
    }
    const bool installed_at_first = fs::is_regular_file(scene.record()) &&
                                    read_file(scene.record()) == FaultScene::new_record;

    if (row.mend) {
        row.mend(scene);
    }
    const StartResult second = scene.start();
    SCOPED_TRACE("second start, standard output:\n" + second.out + "standard error:\n" +
                 second.err);
    EXPECT_EQ(second.status, 0);
    if (installed_at_first) {
        EXPECT_EQ(last_line_of(second.out), no_update);
    } else {
        EXPECT_EQ(last_line_of(second.out), recorded);
        EXPECT_FALSE(fs::exists(scene.working_folder()));
    }
    scene.expect_installation(Version::new_one, Version::new_one, false, row.stay_old_for_good);
}

INSTANTIATE_TEST_SUITE_P(Network, FaultTable, testing::ValuesIn(network_rows()), CaseName());
INSTANTIATE_TEST_SUITE_P(Manifest, FaultTable, testing::ValuesIn(manifest_rows()), CaseName());
INSTANTIATE_TEST_SUITE_P(Archive, FaultTable, testing::ValuesIn(archive_rows()), CaseName());
INSTANTIATE_TEST_SUITE_P(Disk, FaultTable, testing::ValuesIn(disk_rows()), CaseName());
INSTANTIATE_TEST_SUITE_P(Killed, FaultTable, testing::ValuesIn(killed_rows()), CaseName());
INSTANTIATE_TEST_SUITE_P(Slow, FaultTable, testing::ValuesIn(slow_rows()), CaseName());
INSTANTIATE_TEST_SUITE_P(Rollout, FaultTable, testing::ValuesIn(rollout_rows()), CaseName());
