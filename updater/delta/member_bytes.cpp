#include "member_bytes.h"

#include "updater/archive/zip_archive.h"

#include <algorithm>

bool FileBytes::read(std::uint64_t from, std::uint64_t to, std::span<char> buffer,
                     const ByteSink& sink) {
    return file_.read(offset_ + from, to - from, buffer, sink);
}

std::string FileBytes::where() const {
    return file_.path() + " at byte " + std::to_string(offset_);
}

// The data can only be read from its start: what comes before `from` is read and dropped.
bool ZipMemberBytes::read(std::uint64_t from, std::uint64_t to, std::span<char> buffer,
                          const ByteSink& sink) {
    try {
        ZipMemberReader reader = archive_.open_raw_member(member_);
        std::uint64_t at = 0;
        while (at < to) {
            // Never beyond `to`: libzip checks a stored member's CRC-32 at its end, which a
            // member that is only partly needed has no reason to reach.
            const auto wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(to - at, buffer.size()));
            const std::size_t count = reader.read(buffer.first(wanted));
            if (count == 0) {
                return false;
            }
            const std::uint64_t kept_from = std::max(at, from);
            if (kept_from < at + count) {
                sink(std::string_view(buffer.data() + (kept_from - at),
                                      static_cast<std::size_t>(at + count - kept_from)));
            }
            at += count;
        }
        return true;
    } catch (const ZipError&) {
        return false;
    }
}

std::string ZipMemberBytes::where() const {
    std::string name = std::to_string(member_);
    try {
        name = archive_.member(member_).name;
    } catch (const ZipError&) {
        // The number names it well enough when the name cannot be read.
    }
    return "member " + name + " of " + path_;
}
