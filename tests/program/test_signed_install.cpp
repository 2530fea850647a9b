// The program built with two publisher's keys and the product's name, against updates
// published with scripts/publish: it installs what either key signed for this product and has
// not expired, and refuses everything else before unpacking anything.

#include "support/case_name.h"
#include "support/installation.h"
#include "support/signing.h"
#include "support/zip_builder.h"
#include "updater/record/json_docs.h"
#include "updater/trust/digest.h"
#include "updater/trust/utc_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Publishes a release, lets each case alter the published folder or the installation, runs the
// signed program once and compares files, record and output with the expected outcome. A case's
// changes come as functions that run inside the test, the one for the published folder before it
// is served and the one for the installation just before the program starts. Two further tests
// stand outside the table: one runs the program built without a key, the other runs two updates in
// a row to follow the installed manifest. These are the names a test may leave on the server,
// taken off again after it.
const std::vector<std::string> published_names = {"update_info.inf", "update_info.inf.minisig",
                                                  "update.zip", "update.zip.index", "extra.zip"};

// The key pairs the signed test program was built with: "update" first, "next" second.
MinisignToolKey built_in_key(const std::string& name) {
    const fs::path folder = TEST_KEY_DIR;
    return MinisignToolKey{folder / (name + ".pub"), folder / (name + ".key"), {}};
}

// What a hand-signed trusted comment says, the expiry counted from the moment of signing.
struct Terms {
    // The defaults describe a signature the program accepts, so a case overrides just the field it
    // is about. The period may be negative for an expiry in the past, and it is counted in minutes
    // because the clock skew cases differ by only two.
    std::optional<std::chrono::minutes> expires_in = std::chrono::days(90);
    std::string product = TEST_PRODUCT;  // empty: no product field
    std::string key = "update";

    // An unset field is left out entirely, name included: with an empty product the comment ends
    // after the expiry, which is how a manifest that names no product is made.
    std::string comment() const {
        std::string text = "timestamp:1700000000 file:update_info.inf";
        if (expires_in) {
            text += " expires:" + utc_time_text(std::chrono::system_clock::now() + *expires_in);
        }
        if (!product.empty()) {
            text += " product:" + product;
        }
        return text;
    }
};

// The signature lands beside the manifest and takes the place of one already there. The name
// "unknown" stands for a key pair made on the spot in a temporary folder, which the program cannot
// have been built with; other names must be those of built-in keys.
void sign_by_hand(const fs::path& manifest, const Terms& terms) {
    if (terms.key == "unknown") {
        const TempDir folder;
        minisign_tool_sign(make_minisign_tool_key(folder.path()), manifest, false, terms.comment());
        return;
    }
    minisign_tool_sign(built_in_key(terms.key), manifest, false, terms.comment());
}

// Publishes version 2 of a small product into `out` the way a vendor does.
void publish_version_2(const fs::path& product, const fs::path& out) {
    // Creating the folders below `product` also creates its parent, which the script then runs in.
    fs::create_directories(product / "bin");
    fs::create_directories(product / "lib" / "data");
    write_file(product / "readme.txt", "version 2");
    write_file(product / "bin" / "start.sh", "#!/bin/sh\necho version 2\n");
    // Gives the archive an executable member, so that expect_installed can check that the bit
    // survives packing and unpacking.
    fs::permissions(product / "bin" / "start.sh", fs::perms(0755));
    write_file(product / "lib" / "data" / "table.txt", "rows");
    const ProcessResult published =
        run_process({PUBLISH_SCRIPT, "--version", "2", "--out", out.string(), "--key",
                     built_in_key("update").secret_key_file.string(), "--product", TEST_PRODUCT,
                     product.string()},
                    product.parent_path(), {{"UPDATER_INDEX_TOOL", INDEX_TOOL}});
    // A failed ASSERT leaves only this helper: the caller goes on with whatever was published, in
    // a test already marked as failed.
    ASSERT_EQ(published.status, 0) << published.err;
}

// The signature is not renewed here. A case that wants a valid one has to call sign_by_hand
// afterwards; without that the program sees a manifest that no longer matches its signature.
void rewrite_manifest(const fs::path& out, const std::function<void(Json&)>& change) {
    Json manifest = read_manifest((out / "update_info.inf").string());
    change(manifest);
    write_file(out / "update_info.inf", manifest.dump());
}

// The terms are captured by value because the returned function runs with the test, long after the
// table entry that built it. The expiry is counted from that later moment too.
std::function<void(const fs::path& out)> resigned(Terms terms) {
    return [terms](const fs::path& out) { sign_by_hand(out / "update_info.inf", terms); };
}

// The manifest and signature an earlier update left in the installation folder.
std::function<void(const fs::path& installation)> installed_manifest(int version, Terms terms) {
    // Stands in for an earlier signed update without running one. Version 3 gives {"version": 3,
    // "files": ["update.zip"]}, with no digests, since this manifest is read for the version it
    // vouches for and not to fetch anything.
    return [version, terms](const fs::path& installation) {
        write_file(installation / "update_info.inf",
                   R"({"version": )" + std::to_string(version) + R"(, "files": ["update.zip"]})");
        sign_by_hand(installation / "update_info.inf", terms);
    };
}

// The archive of the same release, packed anew, lying in the installation as an earlier
// update left it: its members' compressed bytes are those of the published archive.
std::function<void(const fs::path& installation)> installed_copy_of_version_2() {
    // Publishes into a folder of its own and takes only the archive from it, so the installation
    // gains no manifest or signature that could affect the version check.
    return [](const fs::path& installation) {
        const TempDir dir;
        publish_version_2(dir / "product", dir / "published");
        fs::copy_file(dir / "published" / "update.zip", installation / "update.zip");
    };
}

// A refusal and a run with nothing to do leave the same files behind; the exit status tells them
// apart, nonzero for the first and 0 for the second.
enum class Outcome { installs, refused, no_update };

// One row of the table. The test applies `tamper`, serves the folder, writes `record`, runs
// `installed` and then starts the program. An empty function skips its step, and with the defaults
// a case expects version 2 to install over version 1.
struct SignedCase {
    std::string name;
    std::function<void(const fs::path& out)> tamper;  // after publishing
    Outcome outcome = Outcome::installs;
    std::string line;  // in the output, on standard error for a refusal; empty: none looked for
    std::optional<std::string> record = R"({"version": 1})";  // nothing: no record
    std::function<void(const fs::path& installation)> installed;  // before the run

    friend std::ostream& operator<<(std::ostream& out, const SignedCase& c) { return out << c.name; }
};

class SignedUpdate : public testing::TestWithParam<SignedCase> {
protected:
    void SetUp() override { publish_version_2(dir / "product", out); }
    void TearDown() override {
        for (const std::string& name : published_names) {
            program_test_server().remove(name);
        }
    }

    // Putting a folder adds the files it holds, so a signature the case deleted is also taken off
    // the server by name. Otherwise one served earlier could answer in its place and the request
    // would not end in a 404.
    void serve() {
        program_test_server().put_folder(out);
        if (!fs::exists(out / "update_info.inf.minisig")) {
            program_test_server().remove("update_info.inf.minisig");
        }
    }

    // Has to be declared before `out`, which is built from it: members are initialised in the
    // order of their declaration.
    TempDir dir;
    const fs::path out = dir / "published";
};

// Keeps a missing record apart from an empty one, so a refused run that created a record where
// there was none is noticed.
std::optional<std::string> record_of(const Installation& installation) {
    if (!fs::exists(installation.record())) {
        return std::nullopt;
    }
    return read_file(installation.record());
}

void expect_installed(const Installation& installation, const ProcessResult& run) {
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(installation.folder() / "readme.txt"), "version 2");
    EXPECT_EQ(read_file(installation.folder() / "lib" / "data" / "table.txt"), "rows");
    // Masks out everything but the owner's execute bit, so the check says nothing about the other
    // permissions.
    EXPECT_EQ(fs::status(installation.folder() / "bin" / "start.sh").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(record_of(installation), R"({"version": 2})");
}

// Expects the state the test set up before the run: the old readme, no bin folder and the record
// exactly as given, absent if it was absent.
void expect_nothing_installed(const Installation& installation, const ProcessResult& run,
                              const std::optional<std::string>& record) {
    EXPECT_EQ(read_file(installation.folder() / "readme.txt"), "version 1");
    EXPECT_FALSE(fs::exists(installation.folder() / "bin")) << "nothing is unpacked or merged";
    EXPECT_EQ(record_of(installation), record);
    const auto lines = lines_of(run.out);
    // The files alone would look the same if the program had unpacked the archive and cleaned up
    // again. Having no such line in the output shows that it stopped earlier.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("Unzipping file"); }),
              0);
}

}  // namespace

TEST_P(SignedUpdate, InstallsOnlyWhatTheKeySignedForThisProductAndNotExpired) {
    const SignedCase& c = GetParam();
    if (c.tamper) {
        c.tamper(out);
    }
    serve();
    const Installation installation("Update", SIGNED_UPDATE_PROGRAM);
    if (c.record) {
        write_file(installation.record(), *c.record);
    }
    // Differs from the published readme, so its text tells afterwards whether the release was laid
    // over the installation.
    write_file(installation.folder() / "readme.txt", "version 1");
    if (c.installed) {
        c.installed(installation.folder());
    }

    const ProcessResult run = installation.run_in_console();

    // A case that installs returns from here. The other two outcomes check their own status and
    // message, then leave the switch for the shared check that nothing changed.
    switch (c.outcome) {
    case Outcome::installs:
        expect_installed(installation, run);
        EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
        return;
    case Outcome::no_update:
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("No Update required"), std::string::npos) << run.out;
        break;
    case Outcome::refused:
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
        break;
    }
    expect_nothing_installed(installation, run, c.record);
}

// Each case departs from a valid release in one respect and names the message that belongs to it,
// so a refusal for another reason fails the test. The skew cases bracket the allowance: an expiry
// 9 minutes ago still installs, one 11 minutes ago does not. The cases with an installed manifest
// mostly lack a usable record, because a readable record with version 3 already ends the run as
// having no update.
INSTANTIATE_TEST_SUITE_P(
    Table, SignedUpdate,
    testing::Values(
        SignedCase{.name = "published_update_installs",
                   .line = "update_info.inf: signed until "},
        SignedCase{.name = "archive_changed_after_publishing",
                   .tamper = [](const fs::path& out) {
                       // The manifest and its signature stay as published, so the signature
                       // verifies and the mismatch comes to light only at the archive's digest.
                       write_zip(out / "update.zip", {zip_member("readme.txt", "not signed")});
                   },
                   .outcome = Outcome::refused, .line = "update.zip: SHA-256"},
        SignedCase{.name = "manifest_changed_after_signing",
                   .tamper = [](const fs::path& out) {
                       // Version 3 is still newer than the record's 1, so the refusal cannot come
                       // from the version comparison.
                       rewrite_manifest(out, [](Json& m) { m["version"] = 3; });
                   },
                   .outcome = Outcome::refused,
                   .line = "update_info.inf: signature does not verify with the built-in key"},
        SignedCase{.name = "signed_by_a_third_unknown_key",
                   .tamper = resigned(Terms{.key = "unknown"}),
                   .outcome = Outcome::refused, .line = "signed by another key"},
        SignedCase{.name = "signed_by_the_second_key",
                   .tamper = resigned(Terms{.key = "next"}),
                   .line = "update_info.inf: signature verified with built-in key 2 of 2"},
        SignedCase{.name = "no_signature_on_the_server",
                   .tamper = [](const fs::path& out) { fs::remove(out / "update_info.inf.minisig"); },
                   .outcome = Outcome::refused, .line = "404"},
        SignedCase{.name = "an_archive_missing_from_sha256",
                   .tamper = [](const fs::path& out) {
                       // Listed after the signed archive: refused before anything is fetched.
                       write_zip(out / "extra.zip", {zip_member("extra.txt", "extra")});
                       // The new name goes into the file list but gets no digest. Signing again
                       // afterwards keeps the signature valid, which leaves the missing digest as
                       // the reason to refuse.
                       rewrite_manifest(out, [](Json& m) { m["files"].push_back("extra.zip"); });
                       sign_by_hand(out / "update_info.inf", Terms{});
                   },
                   .outcome = Outcome::refused, .line = "sha256 holds no digest for extra.zip"},
        SignedCase{.name = "malformed_signature_file",
                   .tamper = [](const fs::path& out) {
                       write_file(out / "update_info.inf.minisig", "untrusted comment: x\nnot base64\n");
                   },
                   .outcome = Outcome::refused, .line = "not a minisign signature file"},
        SignedCase{.name = "expired_yesterday",
                   .tamper = resigned(Terms{.expires_in = -std::chrono::days(1)}),
                   .outcome = Outcome::refused,
                   .line = "update_info.inf: the signed manifest expired on "},
        SignedCase{.name = "no_expiry_in_minisigns_default_comment",
                   .tamper = [](const fs::path& out) {
                       // Signs with the right key but passes no comment, so the tool's default is
                       // used and the refusal is about the missing expiry, not about the key.
                       minisign_tool_sign(built_in_key("update"), out / "update_info.inf");
                   },
                   .outcome = Outcome::refused,
                   .line = "update_info.inf: the signed manifest carries no expiry"},
        SignedCase{.name = "expired_within_the_allowed_clock_skew",
                   .tamper = resigned(Terms{.expires_in = -9min})},
        SignedCase{.name = "expired_beyond_the_allowed_clock_skew",
                   .tamper = resigned(Terms{.expires_in = -11min}),
                   .outcome = Outcome::refused,
                   .line = "): the server may be holding back updates; nothing installed"},
        SignedCase{.name = "signed_for_another_product",
                   .tamper = resigned(Terms{.product = "OtherProduct"}),
                   .outcome = Outcome::refused,
                   .line = "update_info.inf: the signed manifest is for the product "
                           "\"OtherProduct\", this updater is built for \"" TEST_PRODUCT "\""},
        SignedCase{.name = "signed_without_a_product",
                   .tamper = resigned(Terms{.product = ""}),
                   .outcome = Outcome::refused,
                   .line = "update_info.inf: the signed manifest names no product"},
        SignedCase{.name = "older_than_the_installed_manifest_with_the_record_missing",
                   .outcome = Outcome::refused,
                   .line = "update_info.inf: version 2 is an older signed version than the one "
                           "installed (3); nothing installed",
                   .record = std::nullopt,
                   // Long expired: the installed manifest vouches for what is installed.
                   .installed = installed_manifest(3, Terms{.expires_in = -std::chrono::days(400)})},
        SignedCase{.name = "older_than_the_installed_manifest_with_the_record_unreadable",
                   .outcome = Outcome::refused,
                   .line = "an older signed version than the one installed (3)",
                   .record = "\xEF\xBB\xBF{\"version\": 3}",
                   .installed = installed_manifest(3, Terms{.key = "next"})},
        SignedCase{.name = "older_than_the_record",
                   .outcome = Outcome::no_update,
                   .record = R"({"version": 3})",
                   .installed = installed_manifest(3, Terms{})},
        SignedCase{.name = "newer_than_the_installed_manifest_with_the_record_missing",
                   .record = std::nullopt,
                   .installed = installed_manifest(1, Terms{})},
        SignedCase{.name = "installed_manifest_of_another_key_with_the_record_missing",
                   .line = "The installed update_info.inf cannot tell the installed version: "
                           "update_info.inf.minisig: signed by another key",
                   .record = std::nullopt,
                   .installed = installed_manifest(3, Terms{.key = "unknown"})},
        SignedCase{.name = "installed_manifest_of_another_product_with_the_record_missing",
                   .line = "The installed update_info.inf cannot tell the installed version: "
                           "installed update_info.inf: the signed manifest is for the product",
                   .record = std::nullopt,
                   .installed = installed_manifest(3, Terms{.product = "OtherProduct"})},
        // The index is not signed: a changed one can only spoil the rebuild, whose archive
        // then fails the signed digest and is downloaded whole.
        SignedCase{.name = "index_changed_after_publishing_with_an_installed_copy",
                   .tamper = [](const fs::path& out) {
                       std::string index = read_file(out / "update.zip.index");
                       // Flipping the lowest bit always changes the byte and keeps the file's
                       // length, so the index is altered without being cut short.
                       index[index.size() - 5] = static_cast<char>(index[index.size() - 5] ^ 1);
                       write_file(out / "update.zip.index", index);
                   },
                   .line = "update.zip: the rebuilt archive's SHA-256 is ",
                   .installed = installed_copy_of_version_2()}),
    CaseName());

// Shows that a manifest the signed program would refuse twice over does not hinder the program
// built without a key, and that this program never requests the signature.
TEST(UnsignedProgram, InstallsAPublishedFolderWithoutAskingForTheSignature) {
    const TempDir dir;
    publish_version_2(dir / "product", dir / "published");
    // Expired and for another product: the program without a key does not look.
    sign_by_hand(dir / "published" / "update_info.inf",
                 Terms{.expires_in = -std::chrono::days(1), .product = "OtherProduct"});
    program_test_server().put_folder(dir / "published");
    const Installation installation;
    write_file(installation.record(), R"({"version": 1})");
    // The server's count may already include requests of earlier tests, so the number before the
    // run is what the later one is compared with.
    const int asked_before = program_test_server().requests("update_info.inf.minisig");

    const ProcessResult run = installation.run_in_console();

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(installation.folder() / "readme.txt"), "version 2");
    EXPECT_EQ(program_test_server().requests("update_info.inf.minisig"), asked_before);
    for (const std::string& name : published_names) {
        program_test_server().remove(name);
    }
}

// A vendor who packed a copy of an installed product ships the manifest and signature that
// installation held as members at the top of the archive. Laid over the installation they
// would replace the manifest the run verified, and with it the floor that keeps an older
// signed version out once the record is lost.
TEST(SignedInstalledManifest, IsTheOneTheRunVerifiedWhateverTheArchiveHolds) {
    // The first run installs version 3 from an archive that carries a manifest of version 1; the
    // second is offered version 2 with no record to go by. Had the packed manifest been laid down,
    // the installed version would read as 1 and version 2 would pass as newer. With the verified
    // one in place it reads as 3 and version 2 is refused.
    const TempDir dir;
    const fs::path old_manifest = dir / "version_1" / "update_info.inf";
    fs::create_directories(old_manifest.parent_path());
    write_file(old_manifest, R"({"version": 1, "files": ["update.zip"]})");
    // The packed manifest gets a valid signature, so that it could vouch for version 1 if it ever
    // reached the installation folder.
    sign_by_hand(old_manifest, Terms{});
    const fs::path version_3 = dir / "version_3";
    fs::create_directories(version_3);
    write_zip(version_3 / "update.zip",
              {zip_member("readme.txt", "version 3"),
               zip_member("update_info.inf", read_file(old_manifest)),
               zip_member("update_info.inf.minisig",
                          read_file(dir / "version_1" / "update_info.inf.minisig"))});
    // Written after the archive because it holds the archive's digest, and signed after that,
    // since the signature covers the digest.
    write_file(version_3 / "update_info.inf",
               R"({"version": 3, "files": ["update.zip"], "sha256": {"update.zip": ")" +
                   sha256_file_hex((version_3 / "update.zip").string()) + R"("}})");
    sign_by_hand(version_3 / "update_info.inf", Terms{});
    program_test_server().put_folder(version_3);
    const Installation installation("Update", SIGNED_UPDATE_PROGRAM);
    write_file(installation.record(), R"({"version": 1})");

    const ProcessResult first = installation.run_in_console();

    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(read_file(installation.folder() / "readme.txt"), "version 3");
    EXPECT_EQ(record_of(installation), R"({"version": 3})");
    // Both files are compared with the served ones, because a manifest paired with the signature
    // of another would no longer verify on the next run.
    EXPECT_EQ(read_file(installation.folder() / "update_info.inf"),
              read_file(version_3 / "update_info.inf"));
    EXPECT_EQ(read_file(installation.folder() / "update_info.inf.minisig"),
              read_file(version_3 / "update_info.inf.minisig"));
    for (const std::string line :
         {"Skipping member update_info.inf: update_info.inf is the manifest this update read and "
          "installs",
          "Skipping member update_info.inf.minisig: update_info.inf.minisig is the signature of "
          "the manifest this update installs"}) {
        EXPECT_NE(first.out.find(line), std::string::npos) << first.out;
    }

    // The record lost, an older version signed and not expired is offered.
    fs::remove(installation.record());
    // Clears version 3 off the server first, so that the second run can be answered only with
    // files of version 2.
    for (const std::string& name : published_names) {
        program_test_server().remove(name);
    }
    publish_version_2(dir / "product", dir / "version_2");
    program_test_server().put_folder(dir / "version_2");

    const ProcessResult second = installation.run_in_console();

    EXPECT_NE(second.status, 0);
    // The 3 in this message can come only from the installed manifest, as the record was deleted
    // before the run.
    EXPECT_NE(second.err.find("update_info.inf: version 2 is an older signed version than the one "
                              "installed (3); nothing installed"),
              std::string::npos)
        << second.out << second.err;
    EXPECT_EQ(read_file(installation.folder() / "readme.txt"), "version 3");
    for (const std::string& name : published_names) {
        program_test_server().remove(name);
    }
}
