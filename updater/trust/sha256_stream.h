#pragma once

#include "updater/platform/sha256.h"

#include <array>
#include <string>
#include <string_view>

// A digest as 64 lower-case hexadecimal digits, as manifests give it.
std::string sha256_hex(const Sha256::Digest& digest);

// A SHA-256 summed over bytes that arrive in pieces.
class Sha256Stream {
public:
    void update(std::string_view bytes);
    // Forgets every byte so far.
    void reset();
    // The digest of the bytes so far, as 64 lower-case hexadecimal digits; more may follow.
    std::string hex() const;
    // The same digest as its 32 bytes, for comparing with a digest stored in binary.
    Sha256::Digest digest() const;

private:
    Sha256 sha_;
};
