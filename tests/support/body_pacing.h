#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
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

class BodyPacer {
public:
    // Waits for the time given; false when the server is stopping meanwhile.
    using Pause = std::function<bool(std::chrono::milliseconds)>;

    BodyPacer(BodyPacing pacing, std::size_t largest_piece, Pause pause);

    // The size of the piece to send at `offset`, at most `wanted`, once any pause is over;
    // nothing when the connection is to be broken off there.
    std::optional<std::size_t> next_piece(std::size_t offset, std::size_t wanted);
    // Whether it broke off because of drop_after.
    bool dropped() const { return dropped_; }

private:
    BodyPacing pacing_;
    std::size_t largest_piece_;
    Pause pause_;
    bool stalled_ = false;
    bool dropped_ = false;
};
