/*
 * Makes rows by disturbing the scene's HTTPS server while the published files stay as they are: it
 * is stopped, answers with an error status, cuts a transfer, shows another certificate or
 * redirects. A mend therefore has no content to restore; it clears the faults of one path or
 * starts the server again. Faults met at the manifest end at the wgetting line and those of the
 * archive at archive_matched, so the last line shows which download failed. The dropped connection
 * is the one row that expects success, and it needs no mend.
 */
#include "fault_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

// Rows whose fault lies between the program and its server.
std::vector<FaultRow> network_rows() {
    // A mend that calls start_server() gets a new server filled again with the served files, which
    // serves equally after a stop and after a foreign certificate.
    return {
        {.name = "server_unreachable",
         .fault = [](FaultScene& s) { s.stop_server(); },
         .status = 1, .last_line = wgetting,
         .error = "cannot download {manifest_url}: ",
         .mend = [](FaultScene& s) { s.start_server(); }},
        {.name = "manifest_404",
         .fault = [](FaultScene& s) { s.server().fail_with_status(manifest, 404); },
         .status = 1, .last_line = wgetting,
         .error = "cannot download {manifest_url}: HTTP status 404",
         .mend = [](FaultScene& s) { s.server().clear_faults(manifest); }},
        {.name = "manifest_500",
         .fault = [](FaultScene& s) { s.server().fail_with_status(manifest, 500); },
         .status = 1, .last_line = wgetting,
         .error = "cannot download {manifest_url}: HTTP status 500",
         .mend = [](FaultScene& s) { s.server().clear_faults(manifest); }},
        {.name = "archive_404",
         .fault = [](FaultScene& s) { s.server().fail_with_status(archive, 404); },
         .status = 1, .last_line = archive_matched,
         .error = "cannot download {archive_url}: HTTP status 404",
         .mend = [](FaultScene& s) { s.server().clear_faults(archive); }},
        {.name = "archive_500",
         .fault = [](FaultScene& s) { s.server().fail_with_status(archive, 500); },
         .status = 1, .last_line = archive_matched,
         .error = "cannot download {archive_url}: HTTP status 500",
         .mend = [](FaultScene& s) { s.server().clear_faults(archive); }},
        {.name = "archive_connection_dropped_and_resumed",
         .fault = [](FaultScene& s) {
             // Integer division: an archive of 101 bytes is cut after 50. The check below repeats
             // the same expression, so change both together.
             s.server().drop_after(archive, s.published_archive().size() / 2);
         },
         .status = 0, .last_line = recorded,
         .files = Version::new_one, .record = Version::new_one,
         .also = [](FaultScene& s, const StartResult&) {
             const auto ranges = s.server().range_headers(archive);
             // ASSERT rather than EXPECT, since ranges[1] below would read past the end of a
             // shorter list.
             ASSERT_EQ(ranges.size(), 2U);
             const std::size_t half = s.published_archive().size() / 2;
             // Offsets start at 0: with 50 bytes received, 0 to 49 are there and the retry asks
             // for "bytes=50-", open to the end.
             EXPECT_EQ(ranges[1], "bytes=" + std::to_string(half) + "-");
         }},
        {.name = "certificate_from_another_authority",
         .fault = [](FaultScene& s) { s.start_server(true); },
         .status = 1, .last_line = wgetting,
         .error = "cannot download {manifest_url}: SSL certificate problem",
         .mend = [](FaultScene& s) { s.start_server(); }},
        {.name = "archive_redirected_to_http",
         .fault = [](FaultScene& s) { s.server().redirect_to_http(archive); },
         .status = 1, .last_line = archive_matched,
         .error = "cannot download {archive_url}: redirected to http://",
         .mend = [](FaultScene& s) { s.server().clear_faults(archive); }},
    };
}
