#pragma once

#include "updater/trust/minisign.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

// Keys and signatures made at test time; no private key lives in the tree.

std::string base64(std::string_view bytes);

// The four lines of a minisign signature file, with the signature bytes raw, so a test can
// alter any part before writing them out.
struct SignatureParts {
    std::string untrusted_line = "untrusted comment: signature from a test key";
    std::string algorithm = "ED";
    std::string key_id;      // 8 bytes
    std::string signature;   // 64 bytes
    std::string trusted_comment = "timestamp:1700000000\tfile:update_info.inf\thashed";
    std::string global_signature;  // 64 bytes

    std::string signature_line() const { return base64(algorithm + key_id + signature); }
    // The file's text, each line ended by "\n".
    std::string text() const;
};

// An Ed25519 key pair made with libsodium, signing in either algorithm, including the
// legacy one the minisign tool only makes on request.
class TestSigningKey {
public:
    TestSigningKey();

    // The base64 line of the public key file.
    std::string public_key_line() const;
    MinisignKeyId key_id() const;

    // A signature of `data` with algorithm "ED" (BLAKE2b-512 hash signed) or "Ed" (the
    // data signed); the global signature covers `parts.trusted_comment` as given.
    SignatureParts sign_parts(std::string_view data, std::string_view algorithm = "ED",
                              SignatureParts parts = {}) const;
    std::string sign(std::string_view data, std::string_view algorithm = "ED") const {
        return sign_parts(data, algorithm).text();
    }
    // The global signature over `parts`' signature and trusted comment, after a change.
    void resign_comment(SignatureParts& parts) const;

private:
    std::string detached(std::string_view message) const;

    std::string key_id_;
    std::array<unsigned char, 32> public_key_{};
    std::array<unsigned char, 64> secret_key_{};
};

// A key pair made by the minisign tool itself (minisign -G -W: no password) in `folder`.
struct MinisignToolKey {
    std::filesystem::path public_key_file;
    std::filesystem::path secret_key_file;
    std::string public_key_line;  // the .pub file's second line
};
MinisignToolKey make_minisign_tool_key(const std::filesystem::path& folder);

// Signs `file` into `file`.minisig with the tool; `legacy` asks for the "Ed" algorithm, and a
// `trusted_comment` replaces the tool's default one (minisign -t), as a vendor signing by
// hand writes it. Throws when the tool fails.
void minisign_tool_sign(const MinisignToolKey& key, const std::filesystem::path& file,
                        bool legacy = false, const std::string& trusted_comment = "");

// Whether the tool accepts `signature_file` for `file` with the public key file.
bool minisign_tool_verifies(const std::filesystem::path& public_key_file,
                            const std::filesystem::path& file,
                            const std::filesystem::path& signature_file);
