/*
 * Makes rows for a release offered to a share of the installations. Whether this installation is
 * among them depends on a number drawn from the machine, the folder and the version, so the shares
 * cannot be written into the table as constants. The helpers take functions of the scene instead:
 * the fault step works out a share just above or below the draw and puts it into the manifest, and
 * the check works it out again from the same scene to build the expected line.
 */
#include "fault_steps.h"
#include "fault_table.h"
#include "updater/platform/machine_id.h"
#include "updater/trust/rollout.h"
#include "updater/trust/rollout_draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// The number this scene's installation draws for version 2, as the program draws it.
double draw_of(const FaultScene& s) {
    // A machine without an id draws with an empty one. Folder and trailing slash are part of the
    // input, so another spelling of the same path could give another number.
    return rollout_draw(machine_id().value_or(""),
                        std::filesystem::canonical(s.folder()).string() + "/", "2");
}

// Shares just above and just below the installation's number.
double share_above(const FaultScene& s) { return std::min(100.0, draw_of(s) + 0.5); }
// Half a point is taken off where there is room: a draw of 40 gives 39.5. A draw of 0.3 would go
// below zero that way, so it is halved to 0.15 instead.
double share_below(const FaultScene& s) {
    const double draw = draw_of(s);
    return draw > 0.5 ? draw - 0.5 : draw / 2;
}

// The argument goes in as raw JSON, not as a quoted string, which lets the malformed row pass an
// object with a wrong member.
std::string manifest_with_rollout(const std::string& rollout) {
    return R"({"version": 2, "files": [")" + archive + R"("], "rollout": )" + rollout + "}";
}

// std::to_string writes six decimals, so 40.25 becomes 40.250000 and finer digits are lost.
std::string percent(double share) { return R"({"percent": )" + std::to_string(share) + "}"; }

// The rollout as the server offers it now, the published manifest unchanged.
std::function<void(FaultScene&)> serve_rollout(std::function<std::string(const FaultScene&)> rollout) {
    // The rollout is worked out when the step runs, because the scene does not exist yet when the
    // table is built.
    return [rollout](FaultScene& s) { s.serve(manifest, manifest_with_rollout(rollout(s))); };
}

// The rollout published: installed with the release when it is offered.
std::function<void(FaultScene&)> publish_rollout(std::function<std::string(const FaultScene&)> rollout) {
    // publish_manifest also notes the text as a file of the new version. With serve alone, the
    // installed manifest would match neither version and the check of the folder would fail.
    return [rollout](FaultScene& s) { s.publish_manifest(manifest_with_rollout(rollout(s))); };
}

std::string offered_line(double share) {
    // The share takes the same way through text as in the manifest: 33.33333333 is served as
    // 33.333333, and that rounded value must be the one in the expected line.
    return "Version 2 is offered to " + share_text(std::stod(std::to_string(share))) +
           " % of installations for now";
}

// The last line of the first start, which holds the installation's own share.
std::function<void(FaultScene&, const StartResult&)> last_line_says(
    std::function<std::string(const FaultScene&)> line) {
    // Compared here in code because a row's `last_line` is fixed text and cannot hold a share that
    // differs between scenes.
    return [line](FaultScene& s, const StartResult& run) {
        EXPECT_EQ(last_line_of(run.out), line(s));
    };
}

}  // namespace

std::vector<FaultRow> rollout_rows() {
    // Two rows give "all_below": 2 to an installation of version 1. With a small share the floor
    // lets it install; with 0 percent the release is halted and the floor does not help.
    return {
        {.name = "rollout_offered_to_this_installation",
         .fault = publish_rollout([](const FaultScene& s) { return percent(share_above(s)); }),
         .status = 0, .last_line = recorded,
         .lines = {unzipping},
         .files = Version::new_one, .record = Version::new_one,
         .also = [](FaultScene& s, const StartResult& run) {
             const std::string line = offered_line(share_above(s)) + "; this one is among them";
             // The added line break makes the match reach the end of the logged line, so a line
             // with more text after these words does not pass.
             EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line;
         }},
        {.name = "rollout_not_offered_to_this_installation_yet",
         .fault = serve_rollout([](const FaultScene& s) { return percent(share_below(s)); }),
         .status = 0,
         .also = last_line_says([](const FaultScene& s) {
             return offered_line(share_below(s)) +
                    "; this one is not among them yet: nothing installed";
         }),
         // Widened past the installation's number, the next start installs.
         .mend = publish_rollout([](const FaultScene& s) { return percent(share_above(s)); })},
        {.name = "rollout_halted",
         .fault = serve_rollout([](const FaultScene&) { return R"({"percent": 0, "all_below": 2})"; }),
         .status = 0,
         .last_line = "Version 2 is halted: it is offered to no installation for now; nothing installed",
         .mend = serve_published},
        {.name = "rollout_not_offered_but_below_the_version_floor",
         .fault = publish_rollout([](const FaultScene& s) {
             // The share alone would leave this installation out; version 1 being below 2 is what
             // lets it in.
             return R"({"percent": )" + std::to_string(share_below(s)) + R"(, "all_below": 2})";
         }),
         .status = 0, .last_line = recorded,
         .files = Version::new_one, .record = Version::new_one,
         .also = [](FaultScene& s, const StartResult& run) {
             const std::string line = offered_line(share_below(s)) +
                                      ", and to every installation below version 2, as this one is";
             EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line;
         }},
        {.name = "rollout_malformed",
         .fault = serve_rollout([](const FaultScene&) { return R"({"percent": "20%"})"; }),
         .status = 1, .last_line = "{working}/update_info.inf",
         .error = "update_info.inf: the rollout member \"percent\" is \"20%\", not a number; "
                  "nothing installed",
         .mend = serve_published},
    };
}
