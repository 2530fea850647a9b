// RawInflater with Intel's ISA-L, which inflates about three times as fast as zlib.
#include "raw_inflater.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// ISA-L counts a call's bytes in 32 bits.
std::uint32_t at_most_32_bits(std::size_t count) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// Plain memory, no resources of its own: ISA-L never allocates.
struct RawInflater::State {
    inflate_state isal;
};

RawInflater::RawInflater() : state_(std::make_unique<State>()) {
    isal_inflate_init(&state_->isal);
}

RawInflater::~RawInflater() = default;

void RawInflater::restart() {
    isal_inflate_reset(&state_->isal);
    // A ZIP member's data is a bare deflate stream: no gzip or zlib wrapper, no checksum.
    state_->isal.crc_flag = ISAL_DEFLATE;
}

RawInflater::Step RawInflater::inflate(std::span<const char> input, std::span<char> output) {
    inflate_state& isal = state_->isal;
    const std::uint32_t in = at_most_32_bits(input.size());
    const std::uint32_t out = at_most_32_bits(output.size());
    // ISA-L never writes through next_in.
    isal.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(input.data()));
    isal.avail_in = in;
    isal.next_out = reinterpret_cast<std::uint8_t*>(output.data());
    isal.avail_out = out;
    const int result = isal_inflate(&isal);
    return Step{.consumed = in - isal.avail_in,
                .produced = out - isal.avail_out,
                .finished = isal.block_state == ISAL_BLOCK_FINISH,
                .damaged = result < 0};
}
