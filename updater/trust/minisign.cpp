#include "minisign.h"

#include "sodium_ready.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t key_id_bytes = 8;
constexpr std::size_t algorithm_bytes = 2;
constexpr std::size_t public_key_line_bytes = algorithm_bytes + key_id_bytes + 32;
constexpr std::size_t signature_line_bytes = algorithm_bytes + key_id_bytes + 64;
constexpr std::size_t global_signature_bytes = 64;

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_BYTES == 64);
static_assert(crypto_generichash_BYTES_MAX == 64);

// Decodes standard, padded base64; the whole text must be base64. Returns false when it
// is not.
bool decode_base64(std::string_view text, std::vector<unsigned char>& bytes) {
    bytes.assign(text.size() + 1, 0);
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    bytes.resize(length);
    return true;
}

// The two algorithm bytes, quoted when printable, in hexadecimal otherwise.
std::string algorithm_text(const std::vector<unsigned char>& bytes) {
    const auto printable = [](unsigned char c) { return c >= 0x20 && c < 0x7f; };
    if (printable(bytes[0]) && printable(bytes[1])) {
        return "\"" + std::string(bytes.begin(), bytes.begin() + 2) + "\"";
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X%02X", bytes[0], bytes[1]);
    return hex;
}

bool algorithm_is(const std::vector<unsigned char>& bytes, std::string_view name) {
    return bytes[0] == static_cast<unsigned char>(name[0]) &&
           bytes[1] == static_cast<unsigned char>(name[1]);
}

// The bytes of one base64 line of `expected_size` bytes; `what` names the line in errors.
std::vector<unsigned char> decode_line(std::string_view line, std::size_t expected_size,
                                       const std::string& what, const std::string& failure) {
    std::vector<unsigned char> bytes;
    if (!decode_base64(line, bytes)) {
        throw SignatureError(failure + " (the " + what + " is not base64)");
    }
    if (bytes.size() != expected_size) {
        throw SignatureError(failure + " (the " + what + " holds " +
                             std::to_string(bytes.size()) + " bytes, not " +
                             std::to_string(expected_size) + ")");
    }
    return bytes;
}

// The file's lines without their "\n" or "\r\n"; a last line end adds no empty line.
std::vector<std::string_view> split_lines(std::string_view content) {
    std::vector<std::string_view> lines;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    }
    return lines;
}

template <std::size_t N>
std::array<unsigned char, N> take(const std::vector<unsigned char>& bytes, std::size_t from) {
    std::array<unsigned char, N> part{};
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(from),
              bytes.begin() + static_cast<std::ptrdiff_t>(from + N), part.begin());
    return part;
}

bool ed25519_verifies(const std::array<unsigned char, 64>& signature, const unsigned char* data,
                      std::size_t size, const MinisignPublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), data, size, key.key.data()) == 0;
}

}  // namespace

MinisignPublicKey parse_minisign_public_key(std::string_view line) {
    require_sodium();
    const std::string failure = "not a minisign public key";
    const std::vector<unsigned char> bytes =
        decode_line(line, public_key_line_bytes, "key line", failure);
    if (!algorithm_is(bytes, "Ed")) {
        throw SignatureError(failure + " (algorithm " + algorithm_text(bytes) +
                             ", expected \"Ed\")");
    }
    MinisignPublicKey key;
    key.key_id = take<key_id_bytes>(bytes, algorithm_bytes);
    key.key = take<32>(bytes, algorithm_bytes + key_id_bytes);
    return key;
}

MinisignSignature parse_minisign_signature(std::string_view content) {
    require_sodium();
    const std::string failure = "not a minisign signature file";
    const std::vector<std::string_view> lines = split_lines(content);
    if (lines.size() != 4) {
        throw SignatureError(failure + " (expected 4 lines, found " +
                             std::to_string(lines.size()) + ")");
    }
    if (!lines[0].starts_with(untrusted_prefix)) {
        throw SignatureError(failure + " (the first line is not an untrusted comment)");
    }
    if (!lines[2].starts_with(trusted_prefix)) {
        throw SignatureError(failure + " (the third line is not a trusted comment)");
    }
    const std::vector<unsigned char> signature_line =
        decode_line(lines[1], signature_line_bytes, "signature line", failure);
    const std::vector<unsigned char> global_line =
        decode_line(lines[3], global_signature_bytes, "global signature line", failure);

    MinisignSignature signature;
    if (algorithm_is(signature_line, "Ed")) {
        signature.algorithm = MinisignAlgorithm::ed25519;
    } else if (algorithm_is(signature_line, "ED")) {
        signature.algorithm = MinisignAlgorithm::ed25519_blake2b;
    } else {
        throw SignatureError(failure + " (unknown signature algorithm " +
                             algorithm_text(signature_line) + ")");
    }
    signature.key_id = take<key_id_bytes>(signature_line, algorithm_bytes);
    signature.signature = take<64>(signature_line, algorithm_bytes + key_id_bytes);
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    signature.global_signature = take<global_signature_bytes>(global_line, 0);
    return signature;
}

std::string key_id_text(const MinisignKeyId& id) {
    // minisign reads the id as a little-endian number and prints that number in hexadecimal,
    // without leading zeros.
    std::uint64_t number = 0;
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        number = (number << 8) | *byte;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%llX", static_cast<unsigned long long>(number));
    return digits;
}

MinisignVerdict check_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                               std::string_view data) {
    require_sodium();
    if (signature.key_id != key.key_id) {
        return MinisignVerdict::other_key;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    bool file_verifies = false;
    if (signature.algorithm == MinisignAlgorithm::ed25519_blake2b) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
        file_verifies = ed25519_verifies(signature.signature, hash.data(), hash.size(), key);
    } else {
        file_verifies = ed25519_verifies(signature.signature, bytes, data.size(), key);
    }
    if (!file_verifies) {
        return MinisignVerdict::bad_signature;
    }
    std::string signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment += signature.trusted_comment;
    if (!ed25519_verifies(signature.global_signature,
                          reinterpret_cast<const unsigned char*>(signed_comment.data()),
                          signed_comment.size(), key)) {
        return MinisignVerdict::bad_trusted_comment;
    }
    return MinisignVerdict::verified;
}
