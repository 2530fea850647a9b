/*
 * Pulls a member's raw data from its source and hands out decoded bytes in pieces, checking them
 * against the archive's listing. After start() resets the state for a member, each next() sizes
 * the output room, copies or inflates into it, and adds the piece to the running size and CRC-32.
 * The checks at the end run only when next() is called until it returns an empty span.
 */
#include "member_decoder.h"

#include "compression_method.h"
#include "crc32.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

namespace {

constexpr std::size_t input_size = 64 * 1024;
constexpr std::size_t output_size = 256 * 1024;

std::string hex32(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace

MemberDecoder::MemberDecoder() : input_(input_size), output_(output_size) {}

void MemberDecoder::start(RawSource& raw, const ZipMemberInfo& info) {
    raw_ = &raw;
    info_ = &info;
    unread_ = {};
    raw_ended_ = false;
    inflate_finished_ = false;
    produced_ = 0;
    crc_ = 0;
    inflater_.restart();
}

std::span<const char> MemberDecoder::next(std::size_t at_most) {
    const std::size_t count = decode(output_room(at_most));
    if (count == 0) {
        check_end();
        return {};
    }
    // The room was judged by the listed sizes, so a member never writes beyond its own.
    if (info_->size && produced_ + count > *info_->size) {
        fail("more than the " + std::to_string(*info_->size) + " bytes the archive lists");
    }
    const std::span<const char> bytes(output_.data(), count);
    produced_ += count;
    crc_ = crc32_after(crc_, bytes);
    return bytes;
}

// At most one byte more than the listed size is left, so a member that grows past it is
// caught without decoding any further.
std::span<char> MemberDecoder::output_room(std::size_t at_most) {
    // Room is at least one byte even when `at_most` is 0, because a count of 0 means the member's
    // end to next().
    std::uint64_t room = std::min<std::uint64_t>(output_.size(), std::max<std::size_t>(at_most, 1));
    if (info_->size) {
        // With 10 bytes listed and 10 produced, left is 0 and the room 1: a further byte, if there
        // is one, shows up as excess. The inner min keeps the unsigned subtraction from wrapping.
        const std::uint64_t left = *info_->size - std::min(produced_, *info_->size);
        room = std::min(room, left + 1);
    }
    return std::span(output_.data(), static_cast<std::size_t>(room));
}

std::size_t MemberDecoder::decode(std::span<char> output) {
    return info_->method == stored_method ? copy_stored(output) : inflate(output);
}

std::size_t MemberDecoder::copy_stored(std::span<char> output) {
    return raw_->read(output);
}

std::size_t MemberDecoder::inflate(std::span<char> output) {
    while (!inflate_finished_) {
        // Refilled only once used up, since unread_ points into input_ and a read overwrites it.
        // After the source ends, the inflater still runs on empty input, as it may hold output
        // back.
        if (unread_.empty() && !raw_ended_) {
            const std::size_t count = raw_->read(input_);
            raw_ended_ = count == 0;
            unread_ = std::span(input_.data(), count);
        }
        const RawInflater::Step step = inflater_.inflate(unread_, output);
        if (step.damaged) {
            fail("the compressed data is damaged");
        }
        unread_ = unread_.subspan(step.consumed);
        inflate_finished_ = step.finished;
        if (step.produced > 0) {
            return step.produced;
        }
        // No progress: input left untouched means damage, and an ended source means a cut-off
        // stream. Otherwise the loop reads more.
        if (step.consumed == 0 && !inflate_finished_) {
            if (!unread_.empty()) {
                fail("the compressed data is damaged");
            }
            if (raw_ended_) {
                fail("the compressed data ends early");
            }
        }
    }
    return 0;
}

void MemberDecoder::check_end() const {
    if (info_->size && produced_ != *info_->size) {
        fail(std::to_string(produced_) + " bytes where the archive lists " +
             std::to_string(*info_->size));
    }
    if (crc_ != info_->crc) {
        fail("CRC-32 " + hex32(crc_) + " where the archive lists " + hex32(info_->crc));
    }
}

void MemberDecoder::fail(const std::string& why) const {
    throw ZipError("member " + info_->name + ": " + why);
}
