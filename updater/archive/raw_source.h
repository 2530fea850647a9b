#pragma once

#include <cstddef>
#include <span>

// A member's data as the archive holds it (compressed as it was compressed), read in order:
// from the archive file through libzip or where the archive's layout places it, or from the
// archive's bytes as they arrive.
class RawSource {
public:
    virtual ~RawSource() = default;
    // Fills `buffer` with the next bytes and returns their count, 0 at the end. Throws
    // ZipError when the data cannot be read.
    virtual std::size_t read(std::span<char> buffer) = 0;
};
