// The program built with the publisher's keys against a release rolled out on a schedule:
// the share offered grows from the schedule's start, signed with the manifest, and each
// installation takes the release once its own number lies below the share.

#include "support/case_name.h"
#include "support/installation.h"
#include "support/signing.h"
#include "support/zip_builder.h"
#include "updater/platform/machine_id.h"
#include "updater/record/json_docs.h"
#include "updater/trust/digest.h"
#include "updater/trust/rollout_draw.h"
#include "updater/trust/utc_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Publishes a signed version 2 whose manifest may hold a rollout, runs the signed program against
// it and checks the readme, the record and the output. For a well-formed schedule the expected
// outcome is not fixed in the table: the test repeats the program's draw for its own installation
// and asks the case whether that number installs. The archive is written first, then the manifest
// with its digest, then the signature over the finished manifest, and only then is the folder
// served. The last test breaks that order on purpose by editing the manifest after signing.
MinisignToolKey built_in_key() {
    const fs::path folder = TEST_KEY_DIR;
    return MinisignToolKey{folder / "update.pub", folder / "update.key", {}};
}

// Version 2 in `out`, its manifest holding `rollout`, signed as scripts/publish signs.
void publish_version_2(const fs::path& out, const Json& rollout) {
    // Each step needs the one before: the manifest holds the digest of the finished archive, and
    // the signature covers the manifest's final bytes.
    fs::create_directories(out);
    write_zip(out / "update.zip", {zip_member("readme.txt", "version 2")});
    Json manifest = {{"version", 2},
                     {"files", {"update.zip"}},
                     {"sha256", {{"update.zip", sha256_file_hex((out / "update.zip").string())}}}};
    // A null rollout leaves the field out of the manifest altogether instead of writing it as
    // null.
    if (!rollout.is_null()) {
        manifest["rollout"] = rollout;
    }
    write_file(out / "update_info.inf", manifest.dump());
    const std::string expires =
        utc_time_text(std::chrono::system_clock::now() + std::chrono::days(90));
    minisign_tool_sign(built_in_key(), out / "update_info.inf", false,
                       "timestamp:1700000000 file:update_info.inf expires:" + expires +
                           " product:" TEST_PRODUCT);
}

// A schedule of ten days that started `ago` before now.
Json ten_days_started(std::chrono::hours ago) {
    // A negative `ago` puts the start in the future. Ten days give 10 percent a day, so a start 5
    // * 24 hours ago stands at 50 percent and one 11 * 24 hours ago is past 100.
    return {{"start", utc_time_text(std::chrono::system_clock::now() - ago)}, {"days", 10}};
}

// The number the installation draws for version 2, as the program draws it.
double draw_of(const Installation& installation) {
    // The folder must exist by now, because fs::canonical fails on a missing path. A machine
    // without an id draws with an empty one.
    return rollout_draw(machine_id().value_or(""),
                        fs::canonical(installation.folder()).string() + "/", "2");
}

// The rollout is a function so that its start is counted from the moment the case runs, not from
// when the table was built. A refusal case sets `line` and leaves `installs` empty.
struct RolloutCase {
    std::string name;
    std::function<Json()> rollout = {};
    // Whether an installation that drew `draw` takes the release.
    std::function<bool(double draw)> installs = {};
    std::string line = {};  // on standard error for a refusal

    friend std::ostream& operator<<(std::ostream& out, const RolloutCase& c) { return out << c.name; }
};

class ScheduledRollout : public testing::TestWithParam<RolloutCase> {
protected:
    void TearDown() override {
        for (const char* name : {"update_info.inf", "update_info.inf.minisig", "update.zip"}) {
            program_test_server().remove(name);
        }
    }

    TempDir dir;
};

}  // namespace

TEST_P(ScheduledRollout, InstallsOnceTheShareReachesTheInstallationsNumber) {
    const RolloutCase& c = GetParam();
    publish_version_2(dir / "published", c.rollout());
    program_test_server().put_folder(dir / "published");
    const Installation installation("Update", SIGNED_UPDATE_PROGRAM);
    write_file(installation.record(), R"({"version": 1})");
    write_file(installation.folder() / "readme.txt", "version 1");

    const ProcessResult run = installation.run_in_console();

    if (!c.line.empty()) {
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
    } else {
        EXPECT_EQ(run.status, 0) << run.err;
    }
    // The order of the two conditions matters: a refusal case has no `installs`, and calling an
    // empty std::function throws. The draw depends on the machine and the folder, so the midway
    // case expects an install for a draw of 30 and none for 70.
    const bool installs = c.line.empty() && c.installs(draw_of(installation));
    EXPECT_EQ(read_file(installation.folder() / "readme.txt"), installs ? "version 2" : "version 1")
        << run.out;
    EXPECT_EQ(read_file(installation.record()), installs ? R"({"version": 2})" : R"({"version": 1})");
    if (c.line.empty()) {
        // An accepted run says which side of the share it fell on, so a wrong decision shows in
        // the output as well as in the files.
        EXPECT_NE(run.out.find(installs ? "; this one is among them\n"
                                        : "; this one is not among them yet: nothing installed\n"),
                  std::string::npos)
            << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScheduledRollout,
    testing::Values(
        // At its start the share is a few thousandths of a percent at most.
        RolloutCase{.name = "at_its_start",
                    .rollout = [] { return ten_days_started(std::chrono::hours(0)); },
                    .installs = [](double draw) { return draw < 0.001; }},
        RolloutCase{.name = "midway",
                    .rollout = [] { return ten_days_started(std::chrono::hours(5 * 24)); },
                    .installs = [](double draw) { return draw < 50; }},
        RolloutCase{.name = "past_its_end",
                    .rollout = [] { return ten_days_started(std::chrono::hours(11 * 24)); },
                    .installs = [](double) { return true; }},
        RolloutCase{.name = "starting_tomorrow",
                    .rollout = [] { return ten_days_started(-std::chrono::hours(24)); },
                    .installs = [](double) { return false; }},
        RolloutCase{.name = "malformed",
                    .rollout = [] { return Json{{"start", "tomorrow"}, {"days", 10}}; },
                    .line = "update_info.inf: the rollout \"start\" \"tomorrow\" is not a UTC "
                            "time such as 2027-01-15T12:00:00Z; nothing installed"}),
    CaseName());

// The signature was made over a manifest offering the release to 0 percent. Raising that to 100
// afterwards leaves the old signature beside new bytes, so the run has to stop at the signature
// and never reach the draw.
TEST(SignedRollout, WideningWithoutSigningAgainIsRefused) {
    const TempDir dir;
    publish_version_2(dir / "published", Json{{"percent", 0}});
    Json manifest = read_manifest((dir / "published" / "update_info.inf").string());
    manifest["rollout"]["percent"] = 100;
    write_file(dir / "published" / "update_info.inf", manifest.dump());
    program_test_server().put_folder(dir / "published");
    const Installation installation("Update", SIGNED_UPDATE_PROGRAM);
    write_file(installation.record(), R"({"version": 1})");

    const ProcessResult run = installation.run_in_console();

    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("update_info.inf: signature does not verify with the built-in key"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_file(installation.record()), R"({"version": 1})");
    for (const char* name : {"update_info.inf", "update_info.inf.minisig", "update.zip"}) {
        program_test_server().remove(name);
    }
}
