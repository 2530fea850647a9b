#include "rollout_draw.h"

#include "sodium_ready.h"

#include <array>
#include <cstdint>
#include <string>

namespace {

// Keys the hash to this use, so the number says nothing about hashes made elsewhere of the
// same identifier.
constexpr std::string_view draw_key = "update rollout draw, version 1";

void add_field(crypto_generichash_state& state, std::string_view field) {
    // Each field's length before it: ("ab", "c") and ("a", "bc") hash apart.
    const auto length = static_cast<std::uint64_t>(field.size());
    std::array<unsigned char, 8> length_bytes{};
    for (std::size_t i = 0; i < length_bytes.size(); ++i) {
        length_bytes[i] = static_cast<unsigned char>(length >> (8 * i));
    }
    crypto_generichash_update(&state, length_bytes.data(), length_bytes.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(field.data()),
                              field.size());
}

}  // namespace

double rollout_draw(std::string_view machine_id, std::string_view installation_folder,
                    std::string_view version) {
    require_sodium();
    crypto_generichash_state state;
    crypto_generichash_init(&state, reinterpret_cast<const unsigned char*>(draw_key.data()),
                            draw_key.size(), 8);
    add_field(state, machine_id);
    add_field(state, installation_folder);
    add_field(state, version);
    std::array<unsigned char, 8> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    std::uint64_t bits = 0;
    for (const unsigned char byte : hash) {
        bits = (bits << 8) | byte;
    }
    // The top 53 bits, exact in a double, as a fraction of 2^53: [0, 1) evenly.
    constexpr double two_to_53 = 9007199254740992.0;
    return static_cast<double>(bits >> 11) / two_to_53 * 100.0;
}
