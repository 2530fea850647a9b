#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// `size` bytes that look random: they do not compress, and a shifted, repeated or missing
// piece shows. The same bytes at every call (xorshift from a fixed seed), fast enough for
// tens of megabytes.
inline std::string random_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state >> 56);
    }
    return bytes;
}
