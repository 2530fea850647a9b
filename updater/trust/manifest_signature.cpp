#include "manifest_signature.h"

#include "updater/files/file_read.h"
#include "updater/platform/fs_path.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace {

// A signature file is a few hundred bytes; a larger one is not read into memory.
constexpr std::uintmax_t max_signature_file_bytes = 16 * 1024;

std::string file_name(const std::string& path) { return utf8_text(fs_path(path).filename()); }

std::string read_whole_file(const std::string& path) {
    std::string reason;
    std::optional<std::string> bytes = read_file_bytes(path, reason);
    if (!bytes) {
        throw std::runtime_error(reason);
    }
    return std::move(*bytes);
}

MinisignPublicKey built_in_key(const std::string& public_key) {
    try {
        return parse_minisign_public_key(public_key);
    } catch (const SignatureError& error) {
        throw SignatureError(std::string("built-in public key: ") + error.what());
    }
}

MinisignSignature read_signature_file(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(fs_path(path), error);
    if (!error && size > max_signature_file_bytes) {
        throw SignatureError(file_name(path) + ": not a minisign signature file (" +
                             std::to_string(size) + " bytes)");
    }
    try {
        return parse_minisign_signature(read_whole_file(path));
    } catch (const SignatureError& failure) {
        throw SignatureError(file_name(path) + ": " + failure.what());
    }
}

}  // namespace

void verify_manifest_signature(const std::string& manifest_path, const std::string& minisig_path,
                               const std::string& public_key) {
    const MinisignPublicKey key = built_in_key(public_key);
    const MinisignSignature signature = read_signature_file(minisig_path);
    const std::string manifest = read_whole_file(manifest_path);
    switch (check_minisign(key, signature, manifest)) {
    case MinisignVerdict::verified:
        return;
    case MinisignVerdict::other_key:
        throw SignatureError(file_name(minisig_path) + ": signed by another key (key id " +
                             key_id_text(signature.key_id) + ", the built-in key's is " +
                             key_id_text(key.key_id) + ")");
    case MinisignVerdict::bad_signature:
        throw SignatureError(file_name(manifest_path) +
                             ": signature does not verify with the built-in key");
    case MinisignVerdict::bad_trusted_comment:
        throw SignatureError(file_name(minisig_path) +
                             ": trusted comment does not verify with the built-in key");
    }
    throw SignatureError(file_name(manifest_path) + ": signature not checked");
}
