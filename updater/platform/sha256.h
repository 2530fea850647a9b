#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

// A SHA-256 summed by the system's cryptographic library: OpenSSL's libcrypto on Linux (which
// libcurl loads already), CNG on Windows. Both use the processor's SHA instructions where it
// has them, several times faster than portable code, and every downloaded byte of an archive
// passes through here.
class Sha256 {
public:
    static constexpr std::size_t digest_bytes = 32;
    using Digest = std::array<unsigned char, digest_bytes>;

    // Throws std::runtime_error when the library offers no SHA-256.
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(std::string_view bytes);
    // Forgets every byte so far.
    void reset();
    // The digest of the bytes so far; more may follow.
    Digest digest() const;

private:
    struct State;  // the library's hash in progress
    std::unique_ptr<State> state_;
};
