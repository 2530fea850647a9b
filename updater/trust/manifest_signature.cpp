#include "manifest_signature.h"

#include "updater/files/file_read.h"
#include "updater/platform/fs_path.h"

#include <algorithm>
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

// The built-in keys as a message names them: by key id.
std::string key_ids_text(const std::vector<MinisignPublicKey>& keys) {
    if (keys.size() == 1) {
        return "the built-in key's is " + key_id_text(keys[0].key_id);
    }
    return "the built-in keys' are " + key_id_text(keys[0].key_id) + " and " +
           key_id_text(keys[1].key_id);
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

std::vector<MinisignPublicKey> built_in_keys(const std::string& public_keys) {
    constexpr std::size_t most_keys = 2;
    std::vector<MinisignPublicKey> keys;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = public_keys.find(',', start);
        try {
            keys.push_back(parse_minisign_public_key(
                std::string_view(public_keys).substr(start, comma - start)));
        } catch (const SignatureError& error) {
            throw SignatureError(std::string("built-in public key: ") + error.what());
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    if (keys.size() > most_keys) {
        throw SignatureError("built-in public key: " + std::to_string(keys.size()) +
                             " keys, at most " + std::to_string(most_keys) +
                             " (the current and the next)");
    }
    return keys;
}

VerifiedSignature verify_manifest_signature(const std::string& manifest_path,
                                            const std::string& minisig_path,
                                            const std::string& public_keys) {
    const std::vector<MinisignPublicKey> keys = built_in_keys(public_keys);
    const MinisignSignature signature = read_signature_file(minisig_path);
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const MinisignPublicKey& k) {
        return k.key_id == signature.key_id;
    });
    if (key == keys.end()) {
        throw SignatureError(file_name(minisig_path) + ": signed by another key (key id " +
                             key_id_text(signature.key_id) + ", " + key_ids_text(keys) + ")");
    }
    const std::string manifest = read_whole_file(manifest_path);
    switch (check_minisign(*key, signature, manifest)) {
    case MinisignVerdict::verified:
        return VerifiedSignature{key_id_text(key->key_id),
                                 static_cast<std::size_t>(key - keys.begin()) + 1, keys.size(),
                                 signature.trusted_comment};
    case MinisignVerdict::other_key:
        break;  // the key was chosen by its id
    case MinisignVerdict::bad_signature:
        throw SignatureError(file_name(manifest_path) +
                             ": signature does not verify with the built-in key");
    case MinisignVerdict::bad_trusted_comment:
        throw SignatureError(file_name(minisig_path) +
                             ": trusted comment does not verify with the built-in key");
    }
    throw SignatureError(file_name(manifest_path) + ": signature not checked");
}
