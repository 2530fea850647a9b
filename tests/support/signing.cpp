/*
 * Makes minisign keys and signatures in two ways: in memory with libsodium, where the parts of a
 * signature can be altered one by one, and by running the minisign tool on files. In memory,
 * sign_parts() signs the data, resign_comment() then signs that signature together with the
 * trusted comment, and SignatureParts::text() lays the parts out as a signature file. The tool
 * functions share run_minisign() and judge the run by its exit status.
 */
#include "support/signing.h"

#include "support/process.h"
#include "support/temp_dir.h"

#include <sodium.h>

#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::string as_text(const unsigned char* bytes, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// env looks minisign up on the PATH, which posix_spawn does not do itself.
ProcessResult run_minisign(const std::vector<std::string>& arguments, const fs::path& folder) {
    std::vector<std::string> argv = {"/usr/bin/env", "minisign"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv, folder);
}

}  // namespace

std::string base64(std::string_view bytes) {
    // The length counts the NUL that sodium_bin2base64 writes: 3 bytes give 5, cut to 4 characters
    // below.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes_of(bytes), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

std::string SignatureParts::text() const {
    return untrusted_line + "\n" + signature_line() + "\ntrusted comment: " + trusted_comment +
           "\n" + base64(global_signature) + "\n";
}

TestSigningKey::TestSigningKey() {
    // sodium_init gives 1 when the library is already initialised, as for a second key, so only
    // negative values are failures.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot be initialised");
    }
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    key_id_.resize(8);
    randombytes_buf(key_id_.data(), key_id_.size());
}

std::string TestSigningKey::public_key_line() const {
    // 2 + 8 + 32 = 42 bytes, which make 56 characters without padding.
    return base64("Ed" + key_id_ + as_text(public_key_.data(), public_key_.size()));
}

MinisignKeyId TestSigningKey::key_id() const {
    MinisignKeyId id{};
    std::copy(key_id_.begin(), key_id_.end(), id.begin());
    return id;
}

std::string TestSigningKey::detached(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, bytes_of(message), message.size(),
                         secret_key_.data());
    return as_text(signature.data(), signature.size());
}

SignatureParts TestSigningKey::sign_parts(std::string_view data, std::string_view algorithm,
                                          SignatureParts parts) const {
    parts.algorithm = std::string(algorithm);
    parts.key_id = key_id_;
    // "ED" signs the 64-byte BLAKE2b hash of the data; any other value signs the data itself.
    if (algorithm == "ED") {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), bytes_of(data), data.size(), nullptr, 0);
        parts.signature = detached(as_text(hash.data(), hash.size()));
    } else {
        parts.signature = detached(data);
    }
    // Comes last because it covers the signature just made.
    resign_comment(parts);
    return parts;
}

// A test that changes the signature or the trusted comment calls this again if the global
// signature is still to match.
void TestSigningKey::resign_comment(SignatureParts& parts) const {
    parts.global_signature = detached(parts.signature + parts.trusted_comment);
}

MinisignToolKey make_minisign_tool_key(const fs::path& folder) {
    MinisignToolKey key{folder / "test.pub", folder / "test.key", {}};
    const ProcessResult made = run_minisign(
        {"-G", "-W", "-p", key.public_key_file.string(), "-s", key.secret_key_file.string()},
        folder);
    if (made.status != 0) {
        throw std::runtime_error("minisign -G failed: " + made.err);
    }
    // The key file holds a comment line first and the key on the second line.
    std::istringstream lines(read_file(key.public_key_file));
    std::string comment;
    std::getline(lines, comment);
    std::getline(lines, key.public_key_line);
    return key;
}

void minisign_tool_sign(const MinisignToolKey& key, const fs::path& file, bool legacy,
                        const std::string& trusted_comment) {
    std::vector<std::string> arguments = {"-S", "-s", key.secret_key_file.string(), "-m",
                                          file.string()};
    if (legacy) {
        arguments.push_back("-l");
    }
    // Without -t the tool writes a trusted comment of its own.
    if (!trusted_comment.empty()) {
        arguments.insert(arguments.end(), {"-t", trusted_comment});
    }
    const ProcessResult signed_file = run_minisign(arguments, file.parent_path());
    if (signed_file.status != 0) {
        throw std::runtime_error("minisign -S failed: " + signed_file.err);
    }
}

// False for any failed run, a missing file or tool included, so false alone does not show that the
// signature was wrong.
bool minisign_tool_verifies(const fs::path& public_key_file, const fs::path& file,
                            const fs::path& signature_file) {
    return run_minisign({"-V", "-q", "-p", public_key_file.string(), "-m", file.string(), "-x",
                         signature_file.string()},
                        file.parent_path())
               .status == 0;
}
