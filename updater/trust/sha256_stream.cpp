/*
 * Leaves the summing to Sha256 and adds the hexadecimal form.
 */
#include "sha256_stream.h"

#include <sodium.h>

#include <array>

void Sha256Stream::update(std::string_view bytes) { sha_.update(bytes); }

void Sha256Stream::reset() { sha_.reset(); }

Sha256::Digest Sha256Stream::digest() const { return sha_.digest(); }

std::string Sha256Stream::hex() const { return sha256_hex(digest()); }

std::string sha256_hex(const Sha256::Digest& bytes) {
    // One char more than the digits, for the terminating zero sodium_bin2hex writes; the returned
    // string leaves it out.
    std::array<char, 2 * Sha256::digest_bytes + 1> text{};
    sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
    return std::string(text.data(), 2 * Sha256::digest_bytes);
}
