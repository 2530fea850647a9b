/*
 * Decides which ZIP compression methods are accepted and names methods for messages, including
 * ones that are not accepted.
 */
#include "compression_method.h"

#include <array>
#include <utility>

namespace {

// Numbers from the ZIP format's list of methods.
constexpr std::array<std::pair<std::uint16_t, const char*>, 15> method_names{{
    {0, "stored"},
    {1, "shrink"},
    {2, "reduce"},
    {3, "reduce"},
    {4, "reduce"},
    {5, "reduce"},
    {6, "implode"},
    {8, "deflate"},
    {9, "Deflate64"},
    {12, "bzip2"},
    {14, "LZMA"},
    {93, "Zstandard"},
    {95, "xz"},
    {96, "JPEG"},
    {98, "PPMd"},
}};

}  // namespace

bool is_accepted_method(std::uint16_t method) {
    return method == stored_method || method == deflate_method;
}

// Searches the table by number, since the numbers have gaps; one not listed, such as 7, comes back
// as "method 7".
std::string compression_method_name(std::uint16_t method) {
    for (const auto& [number, name] : method_names) {
        if (number == method) {
            return name;
        }
    }
    return "method " + std::to_string(method);
}
