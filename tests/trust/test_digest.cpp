/*
 * Checks the hashing of a file and the check of an archive against the digests a manifest lists.
 * The expected digests come from constants or from the system's sha256sum, so the hashing code is
 * measured against an independent result. The rule check then runs one table of manifests twice,
 * once per DigestRule, over a single small archive whose digest is written out. Failure texts are
 * compared whole there, so a change of wording in the updater must be made here too.
 */
#include "updater/trust/digest.h"

#include "support/process.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

TEST(Sha256File, GivesLowerCaseHexOfTheWholeContent) {
    const TempDir folder;
    struct Case {
        const char* name;
        std::string content;
        std::string digest;  // empty: as sha256sum computes it
    };
    // The random contents are 65536 and 196625 bytes long. A reader working in blocks of 64 KiB
    // meets one full block with nothing after it, then three full blocks and a rest of 17 bytes.
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"one chunk exactly", random_bytes(64 * 1024), ""},
        {"several chunks and a part", random_bytes(3 * 64 * 1024 + 17), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder / "archive.zip";
        write_file(file, c.content);
        std::string expected = c.digest;
        if (expected.empty()) {
            const ProcessResult sum = run_process({"/usr/bin/env", "sha256sum", file.string()},
                                                  folder.path());
            // ASSERT ends the test here. Going on with a failed sha256sum would compare against a
            // text that is no digest.
            ASSERT_EQ(sum.status, 0) << sum.err;
            // sha256sum prints the digest, then the file's name. The first 64 characters are the
            // 32 bytes in hexadecimal.
            expected = sum.out.substr(0, 64);
        }
        EXPECT_EQ(sha256_file_hex(file.string()), expected);
    }
}

TEST(Sha256File, NamesAFileItCannotRead) {
    const TempDir folder;
    // One path does not exist and the other is a directory. On Linux a directory can be opened for
    // reading and fails only at the read, so the two reach the error at different steps.
    for (const auto& path : {folder / "missing.zip", folder.path()}) {
        SCOPED_TRACE(path.string());
        try {
            sha256_file_hex(path.string());
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("cannot read " + path.string()),
                      std::string::npos)
                << error.what();
        }
    }
}

// Signed manifests must vouch for every archive (required); others are checked where they
// give a digest (when_given), since a cache may serve a new manifest beside an old archive.
TEST(ArchiveDigest, PassesOnlyAnArchiveTheManifestVouchesFor) {
    const TempDir folder;
    const auto archive = folder / "update.zip";
    // The content must stay "abc", since the digest below is the one for these three bytes.
    write_file(archive, "abc");
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = digest;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Differs from the right digest in its first digit alone, c for b. It is well formed, so only
    // the comparison can refuse it.
    const std::string other = "ca7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    struct Case {
        const char* name;
        Json sha256;  // null: no member
        std::string failure;  // empty: passes
        // Set where the digest is absent, not where it is present but malformed. A malformed one
        // fails under both rules.
        bool fails_only_when_required = false;  // no digest given: passes when_given
    };
    // The malformed digests sit just beside a good one: substr(1) leaves 63 digits, an added "0"
    // makes 65, and "g" in front of the 63 gives the right length with one bad character.
    const Case cases[] = {
        {"the archive's digest", {{"update.zip", digest}}, ""},
        {"in upper case", {{"update.zip", upper}}, ""},
        {"among others", {{"a.zip", other}, {"update.zip", digest}}, ""},
        {"no sha256 member", nullptr,
         "update_info.inf: no sha256 member, so update.zip cannot be checked", true},
        {"sha256 an array", Json::array({digest}), "update_info.inf: sha256 is not an object"},
        {"sha256 a text", digest, "update_info.inf: sha256 is not an object"},
        {"no digest for the entry", {{"other.zip", digest}},
         "update_info.inf: sha256 holds no digest for update.zip", true},
        {"the entry in another case", {{"Update.zip", digest}},
         "update_info.inf: sha256 holds no digest for update.zip", true},
        {"a number", {{"update.zip", 42}},
         "update_info.inf: the sha256 digest for update.zip is not 64 hexadecimal digits"},
        {"63 digits", {{"update.zip", digest.substr(1)}},
         "update_info.inf: the sha256 digest for update.zip is not 64 hexadecimal digits"},
        {"65 digits", {{"update.zip", digest + "0"}},
         "update_info.inf: the sha256 digest for update.zip is not 64 hexadecimal digits"},
        {"not hexadecimal", {{"update.zip", "g" + digest.substr(1)}},
         "update_info.inf: the sha256 digest for update.zip is not 64 hexadecimal digits"},
        {"another archive's digest", {{"update.zip", other}},
         "update.zip: SHA-256 " + digest + " does not match the manifest's " + other},
    };
    for (const DigestRule rule : {DigestRule::required, DigestRule::when_given}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (rule == DigestRule::required ? ", required" : ", when given"));
            Json manifest = {{"version", 4}, {"files", {"update.zip"}}};
            // The member is left out altogether, because a "sha256" holding null would be a
            // different manifest from one without it.
            if (!c.sha256.is_null()) {
                manifest["sha256"] = c.sha256;
            }
            if (c.failure.empty() ||
                (c.fails_only_when_required && rule == DigestRule::when_given)) {
                EXPECT_NO_THROW(check_archive_digest(manifest, "update.zip", archive.string(), rule));
                continue;
            }
            try {
                // An exception of a type other than DigestError leaves the test body, and the
                // framework reports it as a failure.
                check_archive_digest(manifest, "update.zip", archive.string(), rule);
                ADD_FAILURE() << "passed, expected: " << c.failure;
            } catch (const DigestError& error) {
                EXPECT_EQ(error.what(), c.failure);
            }
        }
    }
}

TEST(ArchiveDigest, AMissingArchiveIsAFailureNotAPass) {
    const TempDir folder;
    // This is the digest of empty content. Code that hashed a missing archive as if it were empty
    // would find a match and pass, so this value is the one that shows the difference.
    const Json manifest = {
        {"sha256",
         {{"update.zip", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}}}};
    EXPECT_THROW(check_archive_digest(manifest, "update.zip", (folder / "update.zip").string()),
                 std::runtime_error);
}
