/*
 * Splits an archive, fed in pieces of whatever length, into headers, names and compressed data
 * with a small state machine. feed() hands the remaining bytes to the step for the current state,
 * and that step returns how many it used, so a piece may end anywhere, even inside a header. The
 * steps share left_, which counts down the current stretch, and offset_, which gives each member
 * its place in the archive.
 */
#include "zip_stream_scanner.h"

#include "little_endian.h"

#include <algorithm>

namespace {

constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::size_t local_header_bytes = 30;
constexpr std::uint16_t data_descriptor_flag = 0x0008;
// A size field holding this has the real value in the ZIP64 extra field.
constexpr std::uint32_t zip64_marker = 0xffffffff;

std::size_t at_most(std::uint64_t left, std::string_view bytes) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size()));
}

}  // namespace

void ZipStreamScanner::feed(std::string_view bytes) {
    while (!bytes.empty() && state_ != State::stopped) {
        std::size_t used = 0;
        switch (state_) {
        case State::header:
            used = take_header(bytes);
            break;
        case State::name_and_extra:
            used = skip_name_and_extra(bytes);
            break;
        case State::data:
            used = pass_data(bytes);
            break;
        case State::stopped:
            break;
        }
        bytes.remove_prefix(used);
    }
}

std::size_t ZipStreamScanner::take_header(std::string_view bytes) {
    // Collects the 30 fixed bytes across calls: with 10 held from the last piece, at most 20 are
    // taken now.
    const std::size_t count = std::min(local_header_bytes - header_bytes_.size(), bytes.size());
    header_bytes_.append(bytes.substr(0, count));
    offset_ += count;
    if (header_bytes_.size() == local_header_bytes) {
        header_complete();
    }
    return count;
}

void ZipStreamScanner::header_complete() {
    // A view into header_bytes_, so every field has to be read before the clear() below.
    const std::string_view record = header_bytes_;
    LocalHeader header;
    header.flags = load_u16(record, 6);
    header.method = load_u16(record, 8);
    header.crc = load_u32(record, 14);
    header.compressed_size = load_u32(record, 18);
    header.size = load_u32(record, 22);
    const bool sizes_known = !(header.flags & data_descriptor_flag) &&
                             header.compressed_size != zip64_marker && header.size != zip64_marker;
    if (load_u32(record, 0) != local_header_signature || !sizes_known) {
        state_ = State::stopped;
        return;
    }
    current_ = header;
    name_left_ = load_u16(record, 26);
    // Covers name and extra field together: a 5-byte name and 4 extra bytes start it at 9, and a
    // first piece of 7 bytes then completes the name and leaves 2.
    left_ = std::uint64_t{name_left_} + load_u16(record, 28);
    header_bytes_.clear();
    state_ = State::name_and_extra;
    if (left_ == 0) {
        begin_data();
    }
}

std::size_t ZipStreamScanner::skip_name_and_extra(std::string_view bytes) {
    const std::size_t count = at_most(left_, bytes);
    const std::size_t name_part = std::min(name_left_, count);
    current_.name.append(bytes.substr(0, name_part));
    name_left_ -= name_part;
    left_ -= count;
    offset_ += count;
    if (left_ == 0) {
        begin_data();
    }
    return count;
}

void ZipStreamScanner::begin_data() {
    current_.data_offset = offset_;
    sink_.member_begins(current_);
    left_ = current_.compressed_size;
    state_ = State::data;
    // An empty member ends here, since feed() may have no bytes left with which to run
    // pass_data().
    if (left_ == 0) {
        sink_.member_ends();
        state_ = State::header;
    }
}

std::size_t ZipStreamScanner::pass_data(std::string_view bytes) {
    const std::size_t count = at_most(left_, bytes);
    sink_.member_data(bytes.substr(0, count));
    left_ -= count;
    offset_ += count;
    if (left_ == 0) {
        sink_.member_ends();
        state_ = State::header;
    }
    return count;
}
