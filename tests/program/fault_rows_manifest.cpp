/*
 * Builds the table rows in which the request for the manifest gets an answer the program cannot
 * use, or one that does not end. Rows made with serve_manifest replace just the text on the
 * server, so the scene still keeps its published manifest and serve_published can bring it back as
 * the mend. The endless row sets a fault on the server instead, and its mend clears that fault.
 * Every row here expects status 1 and leaves `files` and `record` at their defaults, so the old
 * version must stay installed and recorded.
 */
#include "fault_steps.h"
#include "fault_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A manifest the program cannot use: served in place of the published one.
std::function<void(FaultScene&)> serve_manifest(std::string text) {
    // The text is captured by copy because the returned function runs long after this call has
    // ended.
    return [text](FaultScene& s) { s.serve(manifest, text); };
}

}  // namespace

// The last line of a row tells how far the program got: text that is not JSON stops it at the
// saved file's path, a missing "files" list only at the heading for the files.
std::vector<FaultRow> manifest_rows() {
    // Designated initializers must follow the order of FaultRow's fields, so a new field goes in
    // at its declared place.
    return {
        {.name = "manifest_not_json",
         .fault = serve_manifest("<html>busy</html>"),
         .status = 1, .last_line = "{working}/update_info.inf",
         .error = "{working}/update_info.inf is not JSON",
         .mend = serve_published},
        {.name = "manifest_a_list",
         .fault = serve_manifest(R"([2, ["app.zip"]])"),
         .status = 1, .last_line = "Consider registering the product for updates",
         .error = "the update manifest is not a JSON object",
         .mend = serve_published},
        {.name = "manifest_without_files",
         .fault = serve_manifest(R"({"version": 2})"),
         .status = 1, .last_line = "Files to be Updated",
         .error = R"(the manifest has no "files" list)",
         .mend = serve_published},
        {.name = "manifest_without_version",
         .fault = serve_manifest(R"({"files": ["app.zip"]})"),
         .status = 1, .last_line = "Consider registering the product for updates",
         .error = "version",
         .mend = serve_published},
        {.name = "manifest_version_a_text",
         .fault = serve_manifest(R"({"version": "2", "files": ["app.zip"]})"),
         .status = 1, .last_line = "Consider registering the product for updates",
         .error = R"(the offered version "2" is not a whole number)",
         .mend = serve_published},
        {.name = "manifest_nested_100000_levels_deep",
         .fault = serve_manifest(R"({"version": )" + std::string(100'000, '[') + "1" +
                                 std::string(100'000, ']') + R"(, "files": []})"),
         .status = 1, .last_line = "{working}/update_info.inf",
         .error = "{working}/update_info.inf is not an update manifest: "
                  "nested deeper than 64 levels",
         .mend = serve_published},
        {.name = "manifest_without_end",
         .fault = [](FaultScene& s) { s.server().endless(manifest); },
         .status = 1, .last_line = wgetting,
         .error = "cannot download {manifest_url}: "
                  "the file is larger than the limit of 1048576 bytes",
         .mend = [](FaultScene& s) { s.server().clear_faults(manifest); }},
        {.name = "manifest_entry_not_a_text",
         .fault = serve_manifest(R"({"version": 2, "files": [{"name": "app.zip"}, "app.zip"]})"),
         .status = 1, .last_line = "<a JSON object>",
         .error = R"(update_info.inf: an entry of "files" is a JSON object, not a text)",
         .mend = serve_published},
    };
}
