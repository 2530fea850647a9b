#pragma once

#include "raw_inflater.h"
#include "raw_source.h"
#include "zip_archive.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

// Turns a member's data as the archive holds it into the member's bytes: a stored member's
// are copied, a deflate member's inflated. Every member is checked against the listing: it
// may not grow past its listed size (decoding stops at the first byte beyond), and at its end
// its size and CRC-32 must match. One object per thread, reused member after member, so its
// buffers are allocated once.
class MemberDecoder {
public:
    MemberDecoder();

    // Begins the member `info` (its method one that is_accepted_method() accepts), whose
    // data `raw` reads. `raw` and `info` must outlive the decoding.
    void start(RawSource& raw, const ZipMemberInfo& info);

    // The member's next bytes (at most `at_most`), valid until the next call; empty at the
    // end, once the size and CRC-32 matched. Nothing handed out counts before that. Throws
    // ZipError naming the member.
    std::span<const char> next(std::size_t at_most = std::numeric_limits<std::size_t>::max());

private:
    std::size_t decode(std::span<char> output);
    std::size_t copy_stored(std::span<char> output);
    std::size_t inflate(std::span<char> output);
    std::span<char> output_room(std::size_t at_most);
    void check_end() const;
    [[noreturn]] void fail(const std::string& why) const;

    RawInflater inflater_;
    std::vector<char> input_;
    std::vector<char> output_;
    RawSource* raw_ = nullptr;
    const ZipMemberInfo* info_ = nullptr;
    std::span<const char> unread_;  // of input_: read from the archive, not yet inflated
    bool raw_ended_ = false;
    bool inflate_finished_ = false;
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
};
