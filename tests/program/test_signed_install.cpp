// The program built with a publisher's key, against updates published with scripts/publish:
// it installs what the key signed and refuses everything else before unpacking anything.

#include "support/case_name.h"
#include "support/installation.h"
#include "support/signing.h"
#include "support/zip_builder.h"
#include "updater/record/json_docs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> published_names = {"update_info.inf", "update_info.inf.minisig",
                                                  "update.zip", "extra.zip"};

MinisignToolKey test_key() {
    const fs::path folder = TEST_KEY_DIR;
    MinisignToolKey key{folder / "update.pub", folder / "update.key", {}};
    return key;
}

// Publishes version 2 of a small product into `out` the way a vendor does.
void publish_version_2(const fs::path& product, const fs::path& out) {
    fs::create_directories(product / "bin");
    fs::create_directories(product / "lib" / "data");
    write_file(product / "readme.txt", "version 2");
    write_file(product / "bin" / "start.sh", "#!/bin/sh\necho version 2\n");
    fs::permissions(product / "bin" / "start.sh", fs::perms(0755));
    write_file(product / "lib" / "data" / "table.txt", "rows");
    const ProcessResult published =
        run_process({PUBLISH_SCRIPT, "--version", "2", "--out", out.string(), "--key",
                     test_key().secret_key_file.string(), product.string()},
                    product.parent_path());
    ASSERT_EQ(published.status, 0) << published.err;
}

void rewrite_manifest(const fs::path& out, const std::function<void(Json&)>& change) {
    Json manifest = read_manifest((out / "update_info.inf").string());
    change(manifest);
    write_file(out / "update_info.inf", manifest.dump());
}

struct SignedCase {
    std::string name;
    std::function<void(const fs::path& out)> tamper;
    std::string failure;  // on standard error; empty: the update installs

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

    void serve() {
        program_test_server().put_folder(out);
        if (!fs::exists(out / "update_info.inf.minisig")) {
            program_test_server().remove("update_info.inf.minisig");
        }
    }

    TempDir dir;
    const fs::path out = dir / "published";
};

}  // namespace

TEST_P(SignedUpdate, InstallsOnlyWhatTheKeySigned) {
    const SignedCase& c = GetParam();
    if (c.tamper) {
        c.tamper(out);
    }
    serve();
    const Installation installation("Update", SIGNED_UPDATE_PROGRAM);
    write_file(installation.record(), R"({"version": 1})");
    write_file(installation.folder() / "readme.txt", "version 1");

    const ProcessResult run = installation.run_in_console();

    if (c.failure.empty()) {
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(installation.folder() / "readme.txt"), "version 2");
        EXPECT_EQ(read_file(installation.folder() / "lib" / "data" / "table.txt"), "rows");
        EXPECT_EQ(fs::status(installation.folder() / "bin" / "start.sh").permissions() & fs::perms::owner_exec,
                  fs::perms::owner_exec);
        EXPECT_EQ(read_file(installation.record()), R"({"version": 2})");
        return;
    }
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(c.failure), std::string::npos) << run.err;
    EXPECT_EQ(read_file(installation.folder() / "readme.txt"), "version 1");
    EXPECT_FALSE(fs::exists(installation.folder() / "bin")) << "nothing is unpacked or merged";
    EXPECT_EQ(read_file(installation.record()), R"({"version": 1})");
    const auto lines = lines_of(run.out);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("Unzipping file"); }),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignedUpdate,
    testing::Values(
        SignedCase{"published_update_installs", nullptr, ""},
        SignedCase{"archive_changed_after_publishing",
                   [](const fs::path& out) {
                       write_zip(out / "update.zip", {zip_member("readme.txt", "not signed")});
                   },
                   "update.zip: SHA-256"},
        SignedCase{"manifest_changed_after_signing",
                   [](const fs::path& out) {
                       rewrite_manifest(out, [](Json& m) { m["version"] = 3; });
                   },
                   "update_info.inf: signature does not verify with the built-in key"},
        SignedCase{"signed_by_another_key",
                   [](const fs::path& out) {
                       const TestSigningKey other;
                       write_file(out / "update_info.inf.minisig",
                                  other.sign(read_file(out / "update_info.inf")));
                   },
                   "signed by another key"},
        SignedCase{"no_signature_on_the_server",
                   [](const fs::path& out) { fs::remove(out / "update_info.inf.minisig"); },
                   "404"},
        SignedCase{"an_archive_missing_from_sha256",
                   [](const fs::path& out) {
                       // Listed after the signed archive: refused before anything is fetched.
                       write_zip(out / "extra.zip", {zip_member("extra.txt", "extra")});
                       rewrite_manifest(out, [](Json& m) { m["files"].push_back("extra.zip"); });
                       minisign_tool_sign(test_key(), out / "update_info.inf");
                   },
                   "sha256 holds no digest for extra.zip"},
        SignedCase{"malformed_signature_file",
                   [](const fs::path& out) {
                       write_file(out / "update_info.inf.minisig", "untrusted comment: x\nnot base64\n");
                   },
                   "not a minisign signature file"}), CaseName());

TEST(UnsignedProgram, InstallsAPublishedFolderWithoutAskingForTheSignature) {
    const TempDir dir;
    publish_version_2(dir / "product", dir / "published");
    program_test_server().put_folder(dir / "published");
    const Installation installation;
    write_file(installation.record(), R"({"version": 1})");
    const int asked_before = program_test_server().requests("update_info.inf.minisig");

    const ProcessResult run = installation.run_in_console();

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(installation.folder() / "readme.txt"), "version 2");
    EXPECT_EQ(program_test_server().requests("update_info.inf.minisig"), asked_before);
    for (const std::string& name : published_names) {
        program_test_server().remove(name);
    }
}
