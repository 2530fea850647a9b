#pragma once

#include <cstdint>
#include <span>

// The CRC-32 a ZIP member lists (the one of gzip and zlib's crc32()), continued over `bytes`
// from `crc`, the value of the bytes before them (0 for none).
std::uint32_t crc32_after(std::uint32_t crc, std::span<const char> bytes);
