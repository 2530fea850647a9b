// scripts/publish's staged rollouts: --rollout, --rollout-days and --all-below write the
// manifest's rollout as the program reads it, and --resign with them widens, narrows or halts
// a published release by rewriting (and signing) the manifest alone.

#include "updater/record/json_docs.h"
#include "updater/trust/manifest_signature.h"
#include "updater/trust/rollout.h"
#include "updater/trust/utc_time.h"

#include "support/file_tree.h"
#include "support/process.h"
#include "support/signing.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

ProcessResult publish(const std::vector<std::string>& arguments, const fs::path& folder) {
    std::vector<std::string> argv = {PUBLISH_SCRIPT};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv, folder);
}

// Publishes version 5 of a one-file product into root/out with `options` (and `key`).
ProcessResult publish_version_5(const TempDir& root, const std::vector<std::string>& options,
                                const std::optional<MinisignToolKey>& key = std::nullopt) {
    // Creating a folder that exists is no error, so the helper also works on a root that already
    // holds a product.
    fs::create_directories(root / "product");
    write_file(root / "product" / "readme.txt", "readme");
    std::vector<std::string> args = {"--version", "5", "--out", (root / "out").string()};
    // Without a key the publication is unsigned, and no update_info.inf.minisig is expected beside
    // the manifest.
    if (key) {
        args.insert(args.end(), {"--key", key->secret_key_file.string()});
    }
    // The options go in before the product folder, which stays the last argument.
    args.insert(args.end(), options.begin(), options.end());
    args.push_back((root / "product").string());
    return publish(args, root.path());
}

Json manifest_in(const fs::path& out) { return read_manifest((out / "update_info.inf").string()); }

// The manifest without its rollout: what a rollout's change must leave as it was.
Json without_rollout(Json manifest) {
    // The parameter is a copy, so the caller's manifest keeps its rollout for later checks.
    manifest.erase("rollout");
    return manifest;
}

// Holds the full contents rather than sizes or times, so comparing two of these maps shows whether
// a single byte of the archive or its index changed.
std::map<std::string, std::string> archives_in(const fs::path& out) {
    return {{"update.zip", read_file(out / "update.zip")},
            {"update.zip.index", read_file(out / "update.zip.index")}};
}

}  // namespace

// Checks each rollout from three sides: the summary printed for the publisher, the JSON in the
// manifest, and what read_rollout makes of that JSON.
TEST(PublishRollout, WritesTheRolloutTheProgramReads) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* member;  // nullptr: no rollout; a schedule's start is checked apart
        const char* summary;
    };
    // "0.50" and "003" must reach the manifest as the plain numbers 0.5 and 3. A percentage of 0
    // is still written, because a manifest without a rollout means something else than a halted
    // one.
    const Case cases[] = {
        {"no rollout", {}, nullptr, "  update_info.inf\n"},
        {"a fraction of a percent and a floor", {"--rollout", "0.50", "--all-below", "003"},
         R"({"percent":0.5,"all_below":3})",
         "rollout: offered to 0.5 % of installations, and to every installation below version 3"},
        {"halted from the start", {"--rollout", "0"}, R"({"percent":0})",
         "rollout: halted: offered to no installation"},
        {"a schedule", {"--rollout-days", "7"}, nullptr,
         "rollout: offered to a share growing from 0 % at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir root;
        // Rounded down because a start kept in whole seconds can lie before the exact clock: a run
        // begun at 10:00:05.7 may record 10:00:05, which must still count as not earlier than
        // `before`.
        const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());

        const ProcessResult published = publish_version_5(root, c.options);

        ASSERT_EQ(published.status, 0) << published.err;
        EXPECT_NE(published.out.find(c.summary), std::string::npos) << published.out;
        const Json manifest = manifest_in(root / "out");
        if (c.member) {
            // Comparing the dumped text pins the number format and the order of members as well as
            // the values.
            EXPECT_EQ(manifest.at("rollout").dump(), c.member);
        }
        // Read in every case, so a member that matches its text but that the program can't read
        // also fails the test.
        const std::optional<Rollout> rollout = read_rollout(manifest);
        if (c.options.empty()) {
            EXPECT_FALSE(rollout);
        } else if (c.options[0] == "--rollout-days") {
            // Fatal, because the lines below dereference the optional.
            ASSERT_TRUE(rollout);
            EXPECT_GE(rollout->start, before);
            EXPECT_LE(rollout->start, std::chrono::system_clock::now());
            EXPECT_EQ(rollout->days, 7);
            // 84 hours are 3.5 of the 7 days, so a share growing evenly from 0 has reached 50 %.
            // The time is counted from the recorded start, not the clock, so the tolerance need
            // only cover floating-point error.
            EXPECT_NEAR(offered_share(*rollout, rollout->start + std::chrono::hours(84)), 50, 1e-9);
        }
    }
}

// The steps run in turn on one publication, each re-signing what the step before left. Their order
// matters: the floor set in the second step is what the final check expects to be gone.
TEST(PublishRollout, ResignWidensNarrowsAndHaltsByTheSignedManifestAlone) {
    const TempDir root;
    const MinisignToolKey key = make_minisign_tool_key(root.path());
    // The product is named only here. The re-signing runs below don't repeat it, yet must print
    // it, so they have to take it from the publication.
    ASSERT_EQ(publish_version_5(root, {"--rollout", "1", "--product", "Acme"}, key).status, 0);
    const fs::path out = root / "out";
    // The baseline for every step, not just the first, so small changes can't add up unnoticed
    // from one re-signing to the next.
    const Json first = manifest_in(out);
    const auto archives = archives_in(out);
    struct Step {
        const char* name;
        std::vector<std::string> options;
        double share_a_day_on;  // the share offered a day after re-signing
    };
    // After one day a four-day schedule has reached 1/4, or 25 %. The fixed percentages don't
    // depend on time, and the floor of 4 leaves the share at 50.
    const Step steps[] = {
        {"widened to a schedule of four days", {"--rollout-days", "4"}, 25},
        {"widened to half, with a floor", {"--rollout", "50", "--all-below", "4"}, 50},
        {"halted", {"--rollout", "0"}, 0},
        {"narrowed to a fraction", {"--rollout", "0.1"}, 0.1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Neither a version nor a product folder is given: --resign works on the published folder
        // itself.
        std::vector<std::string> args = {"--resign", out.string(), "--key", key.secret_key_file.string()};
        args.insert(args.end(), step.options.begin(), step.options.end());

        const ProcessResult resigned = publish(args, root.path());

        ASSERT_EQ(resigned.status, 0) << resigned.err;
        EXPECT_NE(resigned.out.find("Re-signed"), std::string::npos) << resigned.out;
        EXPECT_NE(resigned.out.find("product Acme"), std::string::npos) << resigned.out;
        // The signature is checked by the minisign tool and by the program's own verifier. One
        // left over from the previous manifest would fail both, as the manifest's bytes have
        // changed.
        EXPECT_TRUE(minisign_tool_verifies(key.public_key_file, out / "update_info.inf",
                                           out / "update_info.inf.minisig"));
        EXPECT_NO_THROW(verify_manifest_signature((out / "update_info.inf").string(),
                                                  (out / "update_info.inf.minisig").string(),
                                                  key.public_key_line));
        const Json manifest = manifest_in(out);
        EXPECT_EQ(without_rollout(manifest), without_rollout(first));
        const std::optional<Rollout> rollout = read_rollout(manifest);
        ASSERT_TRUE(rollout);
        // The schedule started slightly before this clock reading, so the share is a little above
        // 25. It grows by 25 / 86400, about 0.0003, a second, and the tolerance of 0.01 therefore
        // allows some 34 seconds between signing and check.
        EXPECT_NEAR(offered_share(*rollout, std::chrono::system_clock::now() + std::chrono::days(1)),
                    step.share_a_day_on, 0.01);
        EXPECT_EQ(archives_in(out), archives) << "not repacked";
        // An exact set, so temporary files or a second signature left by the rewriting would show.
        EXPECT_EQ(names_in(out), (std::set<std::string>{"update.zip", "update.zip.index",
                                                        "update_info.inf",
                                                        "update_info.inf.minisig"}));
    }
    // New rollout options replace the old rollout as a whole instead of merging into it: the floor
    // of 4 from the second step is gone because later steps didn't repeat --all-below.
    EXPECT_EQ(manifest_in(out).at("rollout").dump(), R"({"percent":0.1})") << "all_below dropped";
}

// Without a key, changing the rollout is allowed only because the publication had no signature;
// the refusal test below covers the signed one.
TEST(PublishRollout, ResignOfAnUnsignedPublicationRewritesTheManifestAlone) {
    const TempDir root;
    ASSERT_EQ(publish_version_5(root, {"--rollout", "10"}).status, 0);
    const fs::path out = root / "out";
    const auto archives = archives_in(out);

    const ProcessResult widened = publish({"--resign", out.string(), "--rollout", "100"}, root.path());

    ASSERT_EQ(widened.status, 0) << widened.err;
    EXPECT_NE(widened.out.find("not signed"), std::string::npos) << widened.out;
    // Widening to everyone keeps a rollout of 100 in the manifest rather than removing the member.
    EXPECT_EQ(manifest_in(out).at("rollout").dump(), R"({"percent":100})");
    EXPECT_EQ(archives_in(out), archives);
    // No signature file may appear, since no key was given.
    EXPECT_EQ(names_in(out),
              (std::set<std::string>{"update.zip", "update.zip.index", "update_info.inf"}));
}

// All cases share one signed publication. That works because each must leave it untouched; if one
// did change it, the cases after it would fail as well.
TEST(PublishRollout, RefusesWhatItCannotWriteAndChangesNothing) {
    const TempDir root;
    const MinisignToolKey key = make_minisign_tool_key(root.path());
    ASSERT_EQ(publish_version_5(root, {"--rollout", "10"}, key).status, 0);
    const fs::path out = root / "out";
    // Raw bytes, not parsed JSON, so even a rewrite with equal values would be noticed; the
    // signature covers the bytes.
    const std::string manifest = read_file(out / "update_info.inf");
    const std::string signature = read_file(out / "update_info.inf.minisig");
    struct Case {
        std::vector<std::string> options;
        // 2 for options that are missing or don't go together, 1 for a value that is refused or a
        // signed manifest without a key.
        int status;
        const char* error;
    };
    // Passed wherever a value or combination is under test, so the missing key can't be the reason
    // for the refusal. The last two cases leave it out on purpose.
    const std::string secret = key.secret_key_file.string();
    // "1e2" equals 100, which is in range, yet is refused for its notation. The empty string must
    // count as a bad value, not as an option left out.
    const Case cases[] = {
        {{"--rollout", "100.5", "--key", secret}, 1, "--rollout must be a percentage from 0 to 100"},
        {{"--rollout", "-1", "--key", secret}, 1, "not '-1'"},
        {{"--rollout", "1e2", "--key", secret}, 1, "not '1e2'"},
        {{"--rollout", "", "--key", secret}, 1, "not ''"},
        {{"--rollout-days", "0", "--key", secret}, 1, "--rollout-days must be a number of days above 0"},
        {{"--rollout-days", "36501", "--key", secret}, 1, "not '36501'"},
        {{"--rollout", "5", "--rollout-days", "3", "--key", secret}, 2, "give --rollout or --rollout-days, not both"},
        {{"--all-below", "3", "--key", secret}, 2, "--all-below goes with --rollout or --rollout-days"},
        {{"--rollout", "5", "--all-below", "3.5", "--key", secret}, 1, "--all-below must be a whole version number"},
        {{"--rollout", "5"}, 1, "holds a signed manifest: give --key to sign its new rollout"},
        {{}, 2, "--resign needs --key, or rollout options"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--resign", out.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());

        const ProcessResult refused = publish(args, root.path());

        EXPECT_EQ(refused.status, c.status) << c.error;
        // A part of the message is enough, but it must be the one for this case: the status alone
        // wouldn't show that the intended check refused.
        EXPECT_NE(refused.err.find(c.error), std::string::npos) << refused.err;
        EXPECT_EQ(read_file(out / "update_info.inf"), manifest);
        EXPECT_EQ(read_file(out / "update_info.inf.minisig"), signature);
        EXPECT_EQ(names_in(out), (std::set<std::string>{"update.zip", "update.zip.index",
                                                        "update_info.inf",
                                                        "update_info.inf.minisig"}));
    }
}
