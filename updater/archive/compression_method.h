#pragma once

#include <cstdint>
#include <string>

// The compression methods a member may use. One rule on every system, whatever the libraries
// at hand could decode: an archive that unpacks on one system unpacks on all of them.
constexpr std::uint16_t stored_method = 0;
constexpr std::uint16_t deflate_method = 8;

// Whether a member compressed with the ZIP method number `method` can be unpacked.
bool is_accepted_method(std::uint16_t method);

// The method's usual name ("bzip2", "LZMA", ...), or "method N" for one without a known name.
std::string compression_method_name(std::uint16_t method);
