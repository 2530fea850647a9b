#include "fault_steps.h"
#include "fault_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// Rows that take minutes: the program's own time limits, which no test can shorten.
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
    };
}
