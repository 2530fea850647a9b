/*
 * Reads members' stored bytes from one shared stream, each reader keeping its own position and
 * count of bytes left.
 */
#include "member_data_file.h"

#include "crc32.h"

#include <algorithm>

MemberDataFile::MemberDataFile(const std::string& path) : in_(path) {
    if (!in_) {
        throw ZipError("cannot open the archive: " + in_.failure());
    }
}

// Each read finds its place anew: the file is shared by the readers one after another.
std::size_t MemberDataFile::Reader::read(std::span<char> buffer) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_));
    if (want == 0) {
        // Reached by the read after the last byte, so a caller must read until 0 to have the
        // CRC-32 checked.
        if (stored_ && crc_ != listed_crc_) {
            throw ZipError("member " + name_ + ": CRC error");
        }
        return 0;
    }
    // An earlier reader's failed read leaves the stream's error state set, which would make this
    // seek fail too.
    in_.clear();
    if (!in_.seekg(static_cast<std::streamoff>(next_)) ||
        !in_.read(buffer.data(), static_cast<std::streamsize>(want))) {
        throw ZipError("member " + name_ + ": cannot read its data from the archive");
    }
    if (stored_) {
        crc_ = crc32_after(crc_, buffer.first(want));
    }
    next_ += want;
    left_ -= want;
    return want;
}
