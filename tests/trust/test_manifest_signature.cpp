/*
 * Writes a manifest and its signature file into a temporary folder and has
 * verify_manifest_signature judge the pair against one or more built-in public keys. The keys are
 * made afresh in each test, so expected texts that name a key id are put together at run time. The
 * tests pin the exact wording of failures, the errors for absent files, and what is reported about
 * the key that matched. Manifest and signature must both be on disk before the call, as it is
 * given paths and not contents.
 */
#include "updater/trust/manifest_signature.h"

#include "support/signing.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The two literals join into one line of text. Signatures cover its exact bytes, so what is signed
// and what is written must both come from this constant.
const std::string manifest =
    R"({"version": 4, "files": ["update.zip"], "sha256": {"update.zip": ")"
    R"(ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}})";

}  // namespace

TEST(ManifestSignature, DescribesWhatFailedAndWhere) {
    const TestSigningKey signer;
    const TestSigningKey other;
    // The signature's own key id comes first and the built-in key's second. Swapping them would
    // still read well but name the wrong key.
    const std::string key_ids = "(key id " + key_id_text(other.key_id()) +
                                ", the built-in key's is " + key_id_text(signer.key_id()) + ")";
    struct Case {
        const char* name;
        std::string manifest;  // as it lies on disk
        // The signature is made only when the loop reaches the row. The lambdas hold the keys by
        // reference, so the keys must outlive the table.
        std::function<std::string()> signature_file;  // nothing: no file
        std::string public_key;
        std::string failure;  // empty: verifies
    };
    // Rows with a broken signature file show the order of the checks. The oversized one is 20000
    // line ends, yet it is reported by its size and not as a wrong number of lines. The HTML page
    // has no line end and still counts as one line. The key "RWQ" has three characters, which
    // cannot be a group of padded base64.
    const Case cases[] = {
        {"signed as published", manifest, [&] { return signer.sign(manifest); },
         signer.public_key_line(), ""},
        {"signed with the legacy algorithm", manifest, [&] { return signer.sign(manifest, "Ed"); },
         signer.public_key_line(), ""},
        {"the manifest changed after signing",
         R"({"version": 5, "files": ["update.zip"]})", [&] { return signer.sign(manifest); },
         signer.public_key_line(), "update_info.inf: signature does not verify with the built-in key"},
        {"signed by another key", manifest, [&] { return other.sign(manifest); },
         signer.public_key_line(), "update_info.inf.minisig: signed by another key " + key_ids},
        {"a malformed signature file", manifest,
         [&] { return "untrusted comment: x\n"; }, signer.public_key_line(),
         "update_info.inf.minisig: not a minisign signature file (expected 4 lines, found 1)"},
        {"an HTML error page", manifest,
         [&] { return "<html><body>Not found</body></html>"; }, signer.public_key_line(),
         "update_info.inf.minisig: not a minisign signature file (expected 4 lines, found 1)"},
        {"an oversized signature file", manifest,
         [&] { return std::string(20000, '\n'); }, signer.public_key_line(),
         "update_info.inf.minisig: not a minisign signature file (20000 bytes)"},
        {"the trusted comment changed", manifest,
         [&] {
             // The comment is replaced after signing, so the global signature still belongs to the
             // old one. The manifest's own signature stays good, which makes the comment the only
             // thing to refuse.
             SignatureParts parts = signer.sign_parts(manifest);
             parts.trusted_comment = "timestamp:1\tfile:update_info.inf\thashed";
             return parts.text();
         },
         signer.public_key_line(),
         "update_info.inf.minisig: trusted comment does not verify with the built-in key"},
        {"a malformed built-in key", manifest, [&] { return signer.sign(manifest); }, "RWQ",
         "built-in public key: not a minisign public key (the key line is not base64)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row keeps files of an earlier row from being read by a later one.
        const TempDir folder;
        const auto manifest_file = folder / "update_info.inf";
        const auto signature_file = folder / "update_info.inf.minisig";
        write_file(manifest_file, c.manifest);
        write_file(signature_file, c.signature_file());
        // Both branches below run this same call, one expecting silence and the other an
        // exception.
        const auto verify = [&] {
            verify_manifest_signature(manifest_file.string(), signature_file.string(),
                                      c.public_key);
        };
        if (c.failure.empty()) {
            EXPECT_NO_THROW(verify());
            continue;
        }
        try {
            verify();
            ADD_FAILURE() << "verified, expected: " << c.failure;
        } catch (const SignatureError& error) {
            // The paths passed in include the folder, while the expected texts begin with the bare
            // file name.
            EXPECT_EQ(error.what(), c.failure);
        }
    }
}

TEST(ManifestSignature, AMissingFileIsAFailure) {
    const TestSigningKey signer;
    const TempDir folder;
    const auto manifest_file = folder / "update_info.inf";
    const auto signature_file = folder / "update_info.inf.minisig";
    write_file(manifest_file, manifest);
    // First the manifest is there without a signature. The second half turns it round.
    EXPECT_THROW(verify_manifest_signature(manifest_file.string(), signature_file.string(),
                                           signer.public_key_line()),
                 std::runtime_error);
    // The signature is a good one, so the removed manifest is the only reason left for the second
    // failure.
    write_file(signature_file, signer.sign(manifest));
    std::filesystem::remove(manifest_file);
    EXPECT_THROW(verify_manifest_signature(manifest_file.string(), signature_file.string(),
                                           signer.public_key_line()),
                 std::runtime_error);
}

TEST(ManifestSignature, EitherOfTwoBuiltInKeysVerifiesAndIsNamed) {
    const TestSigningKey current;
    const TestSigningKey next;
    const TestSigningKey unknown;
    // Several built-in keys are given as one text, separated by a comma without blanks.
    const std::string both = current.public_key_line() + "," + next.public_key_line();
    const TempDir folder;
    const auto manifest_file = folder / "update_info.inf";
    const auto signature_file = folder / "update_info.inf.minisig";
    write_file(manifest_file, manifest);
    const auto verify = [&](const TestSigningKey& signer, const std::string& keys) {
        // Each call signs again and overwrites the signature file, so the calls below do not
        // depend on one another.
        write_file(signature_file, signer.sign(manifest));
        return verify_manifest_signature(manifest_file.string(), signature_file.string(), keys);
    };

    const VerifiedSignature by_current = verify(current, both);
    // Keys are numbered from 1 in the order of the list: the second of two is reported as 2, not
    // 1.
    EXPECT_EQ(by_current.key_number, 1u);
    EXPECT_EQ(by_current.key_count, 2u);
    EXPECT_EQ(by_current.key_id, key_id_text(current.key_id()));
    const VerifiedSignature by_next = verify(next, both);
    EXPECT_EQ(by_next.key_number, 2u);
    EXPECT_EQ(by_next.key_id, key_id_text(next.key_id()));
    // The comment handed back is the one the signer put in, here the default of a fresh
    // SignatureParts.
    EXPECT_EQ(by_next.trusted_comment, SignatureParts{}.trusted_comment);

    try {
        verify(unknown, both);
        ADD_FAILURE() << "a third key verified";
    } catch (const SignatureError& error) {
        // With two keys the text turns to the plural and gives both ids in the order of the list.
        EXPECT_EQ(std::string(error.what()),
                  "update_info.inf.minisig: signed by another key (key id " +
                      key_id_text(unknown.key_id()) + ", the built-in keys' are " +
                      key_id_text(current.key_id()) + " and " + key_id_text(next.key_id()) + ")");
    }
    // The first key made this signature, yet the call must fail: a list of three keys, or one
    // ending in a comma, is refused as a whole before a matching key can count.
    EXPECT_THROW(verify(current, both + "," + unknown.public_key_line()), SignatureError);
    EXPECT_THROW(verify(current, current.public_key_line() + ","), SignatureError);
}
