#include "fault_steps.h"
#include "fault_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// Rows that take minutes: the program's own time limits, which no test can shorten. Each
// waits for two stall limits, the most a stalling server may hold one archive.
std::vector<FaultRow> slow_rows() {
    return {
        {.name = "stalled_server",
         .fault = [](FaultScene& s) {
             // Each try gets 100 bytes and then nothing; a resumed one gets 100 more.
             s.publish(published_with({stored_member("big.bin", incompressible_bytes(64 * 1024))}));
             s.server().stall(archive, 600s, 100);
         },
         .status = 1, .last_line = archive_matched,
         .error = "cannot download {archive_url}: ",
         .also = [](FaultScene& s, const StartResult&) {
             EXPECT_EQ(s.server().requests(archive), 2) << "the first try and one retry";
         },
         .cost_report = "stalled_run",
         .mend = [](FaultScene& s) { s.server().clear_faults(archive); }},
        {.name = "server_stalling_each_range_of_a_rebuild",
         .fault = [](FaultScene& s) {
             // Version 1's archive lies in the installation; version 2 changes every other
             // member of seven, each more than the gap that joins ranges, so the rebuild asks
             // for three ranges. The first try of each gets its headers and then nothing;
             // asked again, the range comes.
             std::vector<ZipMemberSpec> old_members;
             std::vector<ZipMemberSpec> new_members;
             for (std::uint64_t i = 0; i < 7; ++i) {
                 const std::string name = "part" + std::to_string(i) + ".bin";
                 const std::string bytes = incompressible_bytes(96 * 1024, 10 + i);
                 old_members.push_back(stored_member(name, bytes));
                 new_members.push_back(stored_member(
                     name, i % 2 == 1 ? incompressible_bytes(96 * 1024, 100 + i) : bytes));
             }
             s.add_old_file(archive, zip_bytes(published_with(old_members)));
             s.publish(published_with(new_members));
             s.publish_index();
             s.server().stall_first_tries(archive, 600s);
         },
         .status = 1, .last_line = archive_matched,
         .error = "of {archive_url}: no data arrived for 60000 ms",
         .also = [](FaultScene& s, const StartResult&) {
             // One retry after a stall for the whole archive: the first range, its retry,
             // the second range's first try; no request for the whole archive follows.
             const std::vector<std::string> ranges = s.server().range_headers(archive);
             ASSERT_EQ(ranges.size(), 3u);
             EXPECT_EQ(ranges[0], ranges[1]);
             EXPECT_NE(ranges[2], ranges[0]);
             EXPECT_FALSE(ranges[2].empty());
         },
         .cost_report = "stalled_rebuild",
         .mend = [](FaultScene& s) { s.server().clear_faults(archive); }},
    };
}
