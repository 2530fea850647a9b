/*
 * Keeps unread bytes in a ring, starting at first_ and running for held_ bytes, all guarded by one
 * mutex. Writing advances the end and wakes the reader; reading advances first_ and wakes the
 * writer.
 */
#include "byte_channel.h"

#include <algorithm>
#include <cstring>

ByteChannel::ByteChannel(std::span<char> ring) : ring_(ring) {}

void ByteChannel::write(std::string_view bytes) {
    std::unique_lock lock(mutex_);
    while (!bytes.empty()) {
        room_.wait(lock, [&] { return left_ || held_ < ring_.size(); });
        if (left_) {
            return;
        }
        // The free room may wrap around the ring's end: filled in up to two pieces.
        const std::size_t end = (first_ + held_) % ring_.size();
        // With a ring of 8, first_ 6 and held_ 1, the end is 7: one byte fits there, and the next
        // round continues at 0.
        const std::size_t count =
            std::min({bytes.size(), ring_.size() - held_, ring_.size() - end});
        std::memcpy(ring_.data() + end, bytes.data(), count);
        held_ += count;
        bytes.remove_prefix(count);
        bytes_.notify_one();
    }
}

void ByteChannel::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    bytes_.notify_all();
}

std::size_t ByteChannel::read(std::span<char> buffer) {
    std::unique_lock lock(mutex_);
    bytes_.wait(lock, [&] { return left_ || closed_ || held_ > 0; });
    if (left_ || buffer.empty()) {
        return 0;
    }
    // Stops at the ring's end, so a read may return less than is held.
    const std::size_t count = std::min({buffer.size(), held_, ring_.size() - first_});
    std::memcpy(buffer.data(), ring_.data() + first_, count);
    first_ = (first_ + count) % ring_.size();
    held_ -= count;
    room_.notify_one();
    return count;
}

void ByteChannel::leave() {
    const std::lock_guard lock(mutex_);
    left_ = true;
    room_.notify_all();
    bytes_.notify_all();
}
