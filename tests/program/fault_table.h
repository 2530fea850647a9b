#pragma once

// The fault table's row: what a row sets up, what the user sees at the first start and what
// holds afterwards. test_faults.cpp checks every row; the fault_rows_*.cpp files hold the
// rows, one file for each group a lane runs.

#include "support/fault_scene.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using Version = FaultScene::Version;

// Lines and paths that the rows, and the check of every row, name.
inline const std::string manifest = FaultScene::manifest;
inline const std::string archive = FaultScene::archive;
inline const std::string recorded = "Updating Registration information ";
inline const std::string no_update = "No Update required";
inline const std::string not_recorded =
    "Some files could not be replaced: the installed version stays recorded, so the next start "
    "installs again";
inline const std::string wgetting = "Wgetting {manifest_url} to {working}";
inline const std::string archive_matched = "match '.zip' at 3";
inline const std::string unzipping = "Unzipping file {working}/app.zip to folder {working}/ ";

struct FaultRow {
    std::string name = {};
    // Options of a tmpfs mounted as the installation folder (as root), or empty. Without
    // root the row is skipped, unless the tmpfs only spares the disk's time (`tmpfs_if_root`).
    std::string tmpfs = {};
    bool tmpfs_if_root = false;
    // Sets the fault up in a scene holding version 1, with the server offering version 2.
    std::function<void(FaultScene&)> fault = {};

    // The first start is killed with SIGKILL once this line was logged `kill_times` times and
    // `kill_when` (if given) holds.
    std::string kill_at = {};
    std::size_t kill_times = 1;
    std::function<bool(FaultScene&)> kill_when = {};
    // When set, the first start must end within this time, or it is killed and the row
    // fails: for a fault that would make the program wait for ever.
    std::chrono::seconds ends_within = {};

    // What is seen: the exit status, the last log line and other lines (placeholders as
    // FaultScene::expand takes them), and a part of standard error.
    int status = 0;
    std::string last_line = {};
    std::vector<std::string> lines = {};
    std::string error = {};

    // What holds afterwards, besides what holds in every row.
    Version files = Version::old_one;
    Version record = Version::old_one;
    // Files that keep their old form, after the first start and after the second.
    std::set<std::string> stay_old = {};
    std::set<std::string> stay_old_for_good = {};
    std::function<void(FaultScene&, const StartResult&)> also = {};

    // When set, the first start runs under /usr/bin/time and its time and peak memory are
    // reported under this name.
    std::string cost_report = {};

    // Takes the fault away before the second start.
    std::function<void(FaultScene&)> mend = {};

    friend std::ostream& operator<<(std::ostream& out, const FaultRow& row) {
        return out << row.name;
    }
};

// The row groups, each instantiated under its own name (see tests/program/CMakeLists.txt for
// the lane that runs it).
std::vector<FaultRow> network_rows();
std::vector<FaultRow> manifest_rows();
std::vector<FaultRow> archive_rows();
std::vector<FaultRow> disk_rows();
std::vector<FaultRow> killed_rows();
std::vector<FaultRow> slow_rows();
std::vector<FaultRow> rollout_rows();
