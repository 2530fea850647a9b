/*
 * Builds the table of runs killed partway: in the download, the unpacking, the merge and at the
 * record write. A row waits for a log line and, where that is too coarse, polls the disk until
 * enough bytes have arrived; the server stalls the archive so that the moment lasts long enough to
 * be hit. Each row expects the status of a process ended by SIGKILL, and most also check that the
 * next stage had not begun.
 */
#include "fault_steps.h"
#include "fault_table.h"
#include "support/file_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Whether a temporary file of at least `size` bytes lies in `folder`.
bool partial_file_in(const fs::path& folder, std::uintmax_t size) {
    // The poll can come before the folder exists. With an error code the iterator is then simply
    // empty, and the answer is false.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code ignored;
        // The run may rename or delete the file between the listing and the size query. file_size
        // then returns the largest possible number, which would pass the comparison, so the error
        // is tested after it.
        if (is_temporary_file_name(entry.path().filename().string()) &&
            fs::file_size(entry.path(), ignored) >= size && !ignored) {
            return true;
        }
    }
    return false;
}

bool partial_file_in_working_folder(const FaultScene& scene, std::uintmax_t size) {
    return partial_file_in(scene.working_folder(), size);
}

// Where members are unpacked while the archive still arrives.
fs::path early_unpacking_folder(const FaultScene& scene) {
    return fs::path(scene.working_folder()) / "my_tmp";
}

// Shows that a kill came before the given step.
std::function<void(FaultScene&, const StartResult&)> expect_not_logged_starting(std::string start) {
    // A kill that comes late would let the row pass without testing its stage, so a line of the
    // next stage counts as a failure.
    return [=](FaultScene&, const StartResult& run) {
        for (const std::string& line : lines_of(run.out)) {
            EXPECT_FALSE(line.starts_with(start)) << "killed too late: " << line;
        }
    };
}

}  // namespace

std::vector<FaultRow> killed_rows() {
    return {
        {.name = "killed_during_the_download",
         .fault = [](FaultScene& s) {
             s.publish(published_with({stored_member("big.bin", incompressible_bytes(4 * mib))}));
             // The server stops after 1 MiB of more than 4, and the kill waits for half of that,
             // so the condition is met before the stall and holds during it.
             s.server().stall(archive, 30s, mib);
         },
         .kill_at = archive_matched,
         .kill_when = [](FaultScene& s) { return partial_file_in_working_folder(s, mib / 2); },
         .status = 128 + SIGKILL,
         .also = expect_not_logged_starting("Unzipping file"),
         .mend = [](FaultScene& s) { s.server().clear_faults(archive); }},
        {.name = "killed_during_the_unpacking",
         .fault = [](FaultScene& s) {
             // Members are unpacked as the archive arrives: the server holds back the rest
             // of the archive halfway through the second member, and the kill comes once
             // unpacked bytes lie in the staging folder.
             std::vector<ZipMemberSpec> parts;
             // Four members of 4 MiB each; 6 MiB take in the first and half of the second. They
             // are stored, so bytes arriving are bytes that can be unpacked.
             for (int i = 0; i < 4; ++i) {
                 parts.push_back(stored_member("part" + std::to_string(i) + ".bin",
                                               incompressible_bytes(4 * mib)));
             }
             s.publish(published_with(parts));
             s.server().stall(archive, 30s, 6 * mib);
         },
         .kill_at = archive_matched,
         .kill_when = [](FaultScene& s) { return partial_file_in(early_unpacking_folder(s), mib); },
         .status = 128 + SIGKILL,
         .also = expect_not_logged_starting("Unzipping file"),
         .mend = [](FaultScene& s) { s.server().clear_faults(archive); }},
        {.name = "killed_during_the_merge",
         .fault = [](FaultScene& s) {
             std::vector<ZipMemberSpec> many;
             // The kill comes at the hundredth copy line of more than 600, leaving a mix of old
             // and new files. Each may be of either version, but must be whole.
             for (int i = 0; i < 600; ++i) {
                 const std::string name = "f" + std::to_string(i) + ".txt";
                 s.add_old_file(name, "old " + std::to_string(i));
                 many.push_back(
                     zip_member(name, "new " + std::to_string(i) + std::string(2000, 'n')));
             }
             s.publish(published_with(many));
         },
         .kill_at = "Copying ", .kill_times = 100,
         .status = 128 + SIGKILL,
         .files = Version::either,
         .also = expect_not_logged_starting(recorded)},
        {.name = "killed_at_the_record_write",
         .kill_at = recorded,
         .status = 128 + SIGKILL,
         .files = Version::new_one, .record = Version::either},
    };
}
