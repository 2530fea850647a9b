#pragma once

#include <cstddef>
#include <memory>
#include <span>

// Inflates a raw deflate stream, the data of a ZIP member compressed with deflate, piece by
// piece through buffers the caller owns, so memory stays flat whatever the member's size.
// One object serves one member after another; it must not be used by two threads at once.
class RawInflater {
public:
    RawInflater();
    ~RawInflater();
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    // Forgets the stream so far: the next inflate() begins a new one.
    void restart();

    struct Step {
        std::size_t consumed = 0;  // bytes of `input` taken (possibly held inside for later)
        std::size_t produced = 0;  // bytes written to the front of `output`
        bool finished = false;     // the stream's last block ended and all of it was produced
        bool damaged = false;      // not deflate data: nothing more comes out
    };
    // Takes what it can of `input` and fills what it can of `output`.
    Step inflate(std::span<const char> input, std::span<char> output);

private:
    struct State;
    std::unique_ptr<State> state_;
};
