#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>

// Bytes handed from one thread to another, in order, through a buffer of fixed size: the
// writer waits while it is full, the reader while it is empty. So the writer runs no further
// ahead of the reader than the buffer holds, and memory stays the same however many bytes
// pass.
class ByteChannel {
public:
    // `ring` (not empty) is the buffer; it must outlive the channel's use, and is not touched
    // once the reader has left.
    explicit ByteChannel(std::span<char> ring);

    // Appends all of `bytes`, waiting for room as often as it takes. Once the reader has left,
    // returns at once and the bytes go nowhere.
    void write(std::string_view bytes);
    // No more bytes come: the reader gets what is left, then the end.
    void close();

    // Moves up to `buffer.size()` bytes into `buffer`, waiting for at least one; 0 at the end
    // (closed and emptied) and once the reader has left.
    std::size_t read(std::span<char> buffer);
    // The reader takes nothing more: the writer no longer waits, now or later.
    void leave();

private:
    std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable bytes_;
    const std::span<char> ring_;
    std::size_t first_ = 0;  // where the oldest unread byte lies in ring_
    std::size_t held_ = 0;
    bool closed_ = false;
    bool left_ = false;
};
