#include "digest.h"

#include "sha256_stream.h"
#include "sodium_ready.h"
#include "updater/files/regular_file_stream.h"
#include "updater/text/ascii_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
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
    RegularFileStream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path + ": " + in.failure());
    }
    Sha256Stream sha;
    errno = 0;
    std::array<char, chunk_bytes> buffer;
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad()) {
        throw std::runtime_error(read_failure(path, errno));
    }
    return sha.hex();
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

bool archive_digest_checked(const Json& update_inf, const std::string& entry, DigestRule rule) {
    return rule == DigestRule::required || gives_digest_for(update_inf, entry);
}

void check_archive_digest(const Json& update_inf, const std::string& entry,
                          const std::string& archive_path, DigestRule rule) {
    if (!archive_digest_checked(update_inf, entry, rule)) {
        return;
    }
    // A missing or malformed digest is reported before the archive is read.
    signed_digest_for(update_inf, entry);
    check_archive_sha256(update_inf, entry, sha256_file_hex(archive_path));
}

void check_archive_sha256(const Json& update_inf, const std::string& entry,
                          const std::string& actual) {
    const std::string expected = signed_digest_for(update_inf, entry);
    if (actual != expected) {
        throw DigestError(entry + ": SHA-256 " + actual + " does not match the manifest's " +
                          expected);
    }
}
