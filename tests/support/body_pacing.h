#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

// How the test server sends the body of one response: in pieces of what size, with which
// pauses, and where it breaks the connection off. Offsets count this response's bytes.
struct BodyPacing {
    struct Stall {
        std::chrono::milliseconds pause;
        std::size_t after_bytes;
    };
    struct Drip {
        std::chrono::milliseconds pause;  // before each piece but the first
        std::size_t bytes;
    };
    std::optional<std::size_t> drop_after;
    std::optional<Stall> stall;
    std::optional<Drip> drip;
    std::optional<std::size_t> limit;  // breaks off here too, for bodies without end
};

// One link that every response shares, as a slow line would be: bytes leave no faster than
// its rate, in slices of a two-hundredth of a second, so 10 MB/s flows evenly rather than a
// large piece at a time. Time the server spends idle is not saved up for a burst later.
// Thread-safe.
class SharedLink {
public:
    using Clock = std::chrono::steady_clock;

    // 0: no limit.
    void set_rate(std::size_t bytes_per_second);
    // The most bytes to send in one piece now, at most `wanted`.
    std::size_t slice(std::size_t wanted) const;
    // When a piece of `bytes` may go out: the link is then busy with it for its time.
    // Nothing when there is no limit.
    std::optional<Clock::time_point> book(std::size_t bytes);

private:
    mutable std::mutex mutex_;
    std::size_t rate_ = 0;
    Clock::time_point free_at_{};
};

class BodyPacer {
public:
    // Waits for the time given; false when the server is stopping meanwhile.
    using Pause = std::function<bool(std::chrono::microseconds)>;

    // `link`, when given, paces every piece after the pacing's own pauses.
    BodyPacer(BodyPacing pacing, std::size_t largest_piece, Pause pause,
              SharedLink* link = nullptr);

    // The size of the piece to send at `offset`, at most `wanted`, once any pause is over;
    // nothing when the connection is to be broken off there.
    std::optional<std::size_t> next_piece(std::size_t offset, std::size_t wanted);
    // Whether it broke off because of drop_after.
    bool dropped() const { return dropped_; }

private:
    // The piece's share of the link: at most a slice, once the link is free for it.
    std::optional<std::size_t> wait_for_link(std::size_t count);

    BodyPacing pacing_;
    std::size_t largest_piece_;
    Pause pause_;
    SharedLink* link_;
    bool stalled_ = false;
    bool dropped_ = false;
};
