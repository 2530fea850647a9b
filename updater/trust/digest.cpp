#include "digest.h"

#include "sodium_ready.h"
#include "updater/platform/fs_path.h"
#include "updater/text/ascii_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace {

constexpr std::size_t chunk_bytes = 64 * 1024;

std::string read_failure(const std::string& path, int error) {
    return "cannot read " + path + ": " +
           (error != 0 ? std::generic_category().message(error) : "unknown error");
}

bool is_sha256_hex(const std::string& text) {
    return text.size() == 2 * crypto_hash_sha256_BYTES &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ascii_lower);
    return text;
}

// The name the manifest is published under, for descriptions.
constexpr const char* manifest_name = "update_info.inf";

}  // namespace

std::string sha256_file_hex(const std::string& path) {
    require_sodium();
    errno = 0;
    std::ifstream in(fs_path(path), std::ios::binary);
    if (!in) {
        throw std::runtime_error(read_failure(path, errno));
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::array<char, chunk_bytes> buffer;
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    // A folder opens on POSIX and fails only here.
    if (in.bad()) {
        throw std::runtime_error(read_failure(path, errno));
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    std::array<char, 2 * crypto_hash_sha256_BYTES + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return std::string(hex.data(), 2 * crypto_hash_sha256_BYTES);
}

std::string signed_digest_for(const Json& update_inf, const std::string& entry) {
    const std::string where = std::string(manifest_name) + ": ";
    if (!update_inf.is_object() || !update_inf.contains("sha256")) {
        throw DigestError(where + "no sha256 member, so " + entry + " cannot be checked");
    }
    const Json& digests = update_inf["sha256"];
    if (!digests.is_object()) {
        throw DigestError(where + "sha256 is not an object");
    }
    const auto found = digests.find(entry);
    if (found == digests.end()) {
        throw DigestError(where + "sha256 holds no digest for " + entry);
    }
    if (!found->is_string() || !is_sha256_hex(found->get<std::string>())) {
        throw DigestError(where + "the sha256 digest for " + entry +
                          " is not 64 hexadecimal digits");
    }
    return lower_case(found->get<std::string>());
}

namespace {

// Whether the manifest gives `entry` a digest at all; a malformed `sha256` member is not
// taken for an absent one.
bool gives_digest_for(const Json& update_inf, const std::string& entry) {
    if (!update_inf.is_object() || !update_inf.contains("sha256")) {
        return false;
    }
    const Json& digests = update_inf["sha256"];
    return !digests.is_object() || digests.contains(entry);
}

}  // namespace

void check_archive_digest(const Json& update_inf, const std::string& entry,
                          const std::string& archive_path, DigestRule rule) {
    if (rule == DigestRule::when_given && !gives_digest_for(update_inf, entry)) {
        return;
    }
    const std::string expected = signed_digest_for(update_inf, entry);
    const std::string actual = sha256_file_hex(archive_path);
    if (actual != expected) {
        throw DigestError(entry + ": SHA-256 " + actual + " does not match the manifest's " +
                          expected);
    }
}
