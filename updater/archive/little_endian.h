#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Little-endian fields, as ZIP records and the archive index store them, byte by byte so that
// neither the host's byte order nor alignment matters.

template <typename Unsigned>
Unsigned load_little_endian(std::string_view bytes, std::size_t at) {
    Unsigned value = 0;
    for (std::size_t i = sizeof(Unsigned); i-- > 0;) {
        value = static_cast<Unsigned>(value << 8) |
                static_cast<Unsigned>(static_cast<unsigned char>(bytes[at + i]));
    }
    return value;
}

inline std::uint16_t load_u16(std::string_view bytes, std::size_t at) {
    return load_little_endian<std::uint16_t>(bytes, at);
}
inline std::uint32_t load_u32(std::string_view bytes, std::size_t at) {
    return load_little_endian<std::uint32_t>(bytes, at);
}
inline std::uint64_t load_u64(std::string_view bytes, std::size_t at) {
    return load_little_endian<std::uint64_t>(bytes, at);
}

template <typename Unsigned>
void append_little_endian(std::string& out, Unsigned value) {
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
    }
}
