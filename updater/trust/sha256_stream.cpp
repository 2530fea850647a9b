#include "sha256_stream.h"

#include "sodium_ready.h"

Sha256Stream::Sha256Stream() {
    require_sodium();
    reset();
}

void Sha256Stream::update(std::string_view bytes) {
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<unsigned long long>(bytes.size()));
}

void Sha256Stream::reset() { crypto_hash_sha256_init(&state_); }

std::array<unsigned char, crypto_hash_sha256_BYTES> Sha256Stream::digest() const {
    // Finishing spoils the state, so a copy is finished.
    crypto_hash_sha256_state finished = state_;
    std::array<unsigned char, crypto_hash_sha256_BYTES> bytes{};
    crypto_hash_sha256_final(&finished, bytes.data());
    return bytes;
}

std::string Sha256Stream::hex() const {
    const std::array<unsigned char, crypto_hash_sha256_BYTES> bytes = digest();
    std::array<char, 2 * crypto_hash_sha256_BYTES + 1> text{};
    sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
    return std::string(text.data(), 2 * crypto_hash_sha256_BYTES);
}
