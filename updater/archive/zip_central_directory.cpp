/*
 * Locates each member's raw data in a ZIP archive by reading the archive's own records from the
 * back: the end record, its ZIP64 counterpart if there is one, then the central headers in order,
 * each leading to its local header. Records that contradict each other or point outside the
 * archive raise ZipError, so a returned layout has one entry per listed member, in directory
 * order. That order lets unzip.cpp look members up by index, and on ZipError it reads through
 * libzip instead. The reads share one ArchiveFile and move its single file position.
 */
#include "zip_central_directory.h"

#include "little_endian.h"
#include "zip_archive.h"

#include "updater/files/regular_file_stream.h"

#include <algorithm>

namespace {

constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t end_record_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_record_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::size_t local_header_bytes = 30;
constexpr std::size_t central_header_bytes = 46;
constexpr std::size_t end_record_bytes = 22;
constexpr std::size_t zip64_locator_bytes = 20;
constexpr std::size_t zip64_end_record_bytes = 56;
// The comment's length is a 16-bit field, so the end record starts at most 22 + 65535 = 65557
// bytes before the archive's end.
constexpr std::size_t max_comment_bytes = 0xffff;
constexpr std::uint16_t zip64_extra_field_id = 0x0001;
// A 32-bit field holding this says that the real value is in the ZIP64 extra field.
constexpr std::uint32_t zip64_marker = 0xffffffff;

// The archive's bytes, read a record at a time.
class ArchiveFile {
public:
    explicit ArchiveFile(const std::string& path) : in_(path) {
        if (!in_) {
            throw ZipError("cannot open the archive: " + in_.failure());
        }
        if (!in_.seekg(0, std::ios::end)) {
            throw ZipError("cannot open the archive");
        }
        const std::streamoff end = in_.tellg();
        if (end < 0) {
            throw ZipError("cannot read the archive");
        }
        size_ = static_cast<std::uint64_t>(end);
    }

    std::uint64_t size() const { return size_; }

    // `count` bytes from `offset`; throws ZipError naming `what` when they are not all there.
    std::string read_at(std::uint64_t offset, std::size_t count, const std::string& what) {
        // Subtracting instead of adding keeps huge offsets from wrapping past the check: with a
        // size of 100, offset 90 and count 20, 20 > 10 is refused. Checking first also keeps a
        // count taken from the archive from allocating more than the archive's size.
        if (offset > size_ || count > size_ - offset) {
            throw ZipError(what + " lies beyond the archive's end");
        }
        std::string bytes(count, '\0');
        // Failure flags left by an earlier read would make the seek fail.
        in_.clear();
        if (!in_.seekg(static_cast<std::streamoff>(offset)) ||
            !in_.read(bytes.data(), static_cast<std::streamsize>(count))) {
            throw ZipError("cannot read " + what);
        }
        return bytes;
    }

private:
    RegularFileStream in_;
    std::uint64_t size_ = 0;
};

// Fields are 64 bits wide so that values from either kind of end record fit; `offset` counts from
// the archive's start.
struct CentralDirectory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

// The end record is the last record, followed only by its comment, which may hold anything:
// the one whose comment ends exactly at the archive's end is taken.
std::uint64_t find_end_record(ArchiveFile& file) {
    const std::size_t tail_bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(file.size(), end_record_bytes + max_comment_bytes));
    const std::string tail = file.read_at(file.size() - tail_bytes, tail_bytes, "the archive's end");
    if (tail.size() < end_record_bytes) {
        throw ZipError("too short for a ZIP archive");
    }
    // Searches backwards from the last place a whole record fits; for a 22-byte tail the body runs
    // once, with `at` 0. A signature that merely occurs inside the comment is passed over unless
    // its own length field also reaches the exact end.
    for (std::size_t at = tail.size() - end_record_bytes + 1; at-- > 0;) {
        if (load_u32(tail, at) == end_record_signature &&
            at + end_record_bytes + load_u16(tail, at + 20) == tail.size()) {
            // Turns the position in the tail into one in the archive: 1000000 - 65557 + 65535 =
            // 999978 for a record without a comment.
            return file.size() - tail.size() + at;
        }
    }
    throw ZipError("no end of central directory record: not a ZIP archive");
}

CentralDirectory zip64_central_directory(ArchiveFile& file, std::uint64_t locator_offset) {
    const std::string locator =
        file.read_at(locator_offset, zip64_locator_bytes, "the ZIP64 end record locator");
    const std::uint64_t record_offset = load_u64(locator, 8);
    const std::string record =
        file.read_at(record_offset, zip64_end_record_bytes, "the ZIP64 end record");
    if (load_u32(record, 0) != zip64_end_record_signature) {
        throw ZipError("no ZIP64 end record where its locator points");
    }
    // Offsets in a split archive can refer to another part, so non-zero disk numbers are refused.
    if (load_u32(record, 16) != 0 || load_u32(record, 20) != 0) {
        throw ZipError("a split archive");
    }
    // The record stores entries, size and offset in that order, the reverse of the struct's.
    return {load_u64(record, 48), load_u64(record, 40), load_u64(record, 32)};
}

CentralDirectory find_central_directory(ArchiveFile& file) {
    const std::uint64_t end_offset = find_end_record(file);
    const std::string end = file.read_at(end_offset, end_record_bytes, "the end record");
    if (load_u16(end, 4) != 0 || load_u16(end, 6) != 0) {
        throw ZipError("a split archive");
    }
    CentralDirectory directory{load_u32(end, 16), load_u32(end, 12), load_u16(end, 10)};
    std::uint64_t directory_limit = end_offset;
    // A ZIP64 locator sits directly before the end record. When its signature is there, the ZIP64
    // record supplies all three values, even if the 32-bit ones would do. The first test keeps the
    // subtraction from wrapping in a tiny archive.
    if (end_offset >= zip64_locator_bytes &&
        load_u32(file.read_at(end_offset - zip64_locator_bytes, 4, "the ZIP64 locator"), 0) ==
            zip64_locator_signature) {
        directory = zip64_central_directory(file, end_offset - zip64_locator_bytes);
        directory_limit = end_offset - zip64_locator_bytes;
    } else if (directory.offset == zip64_marker || directory.size == zip64_marker ||
               directory.entries == 0xffff) {
        throw ZipError("the end record calls for a ZIP64 end record, which is missing");
    }
    if (directory.offset > directory_limit || directory.size > directory_limit - directory.offset) {
        throw ZipError("the central directory lies beyond its end record");
    }
    // Each entry takes at least a fixed header: a count beyond that is refused before
    // anything is allocated for it.
    if (directory.entries > directory.size / central_header_bytes) {
        throw ZipError("the central directory lists more members than it can hold");
    }
    return directory;
}

// Replaces the 32-bit sizes and offset that say so with their values from the ZIP64 extra
// field, in the order the format gives them.
void apply_zip64_extra(std::string_view extra, std::uint32_t size, std::uint64_t& compressed_size,
                       std::uint64_t& local_offset) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = load_u16(extra, at);
        const std::size_t length = load_u16(extra, at + 2);
        if (at + 4 + length > extra.size()) {
            break;
        }
        if (id == zip64_extra_field_id) {
            const std::string_view field = extra.substr(at + 4, length);
            // The field holds only the values whose 32-bit counterparts are markers, uncompressed
            // size first. That size isn't kept, but its 8 bytes must be skipped: with size and
            // offset marked and a compressed size of 500, the offset is read from byte 8.
            std::size_t cursor = size == zip64_marker ? 8 : 0;
            for (std::uint64_t* value : {&compressed_size, &local_offset}) {
                if (*value == zip64_marker) {
                    if (cursor + 8 > field.size()) {
                        throw ZipError("a ZIP64 extra field too short for its sizes");
                    }
                    *value = load_u64(field, cursor);
                    cursor += 8;
                }
            }
            return;
        }
        at += 4 + length;
    }
    // Without the field, a marker would pass for a real size or offset of 4294967295.
    if (compressed_size == zip64_marker || local_offset == zip64_marker) {
        throw ZipError("a member lacks the ZIP64 extra field its central header calls for");
    }
}

// Where the member's data starts: right after its local header's name and extra field, whose
// lengths may differ from the central header's.
std::uint64_t data_offset(ArchiveFile& file, std::uint64_t local_offset) {
    const std::string local = file.read_at(local_offset, local_header_bytes, "a local header");
    if (load_u32(local, 0) != local_header_signature) {
        throw ZipError("no local header at byte " + std::to_string(local_offset));
    }
    // A local header at 1000 with an 8-byte name and a 20-byte extra field puts the data at 1058.
    return local_offset + local_header_bytes + load_u16(local, 26) + load_u16(local, 28);
}

// Reads the central header at `at` and moves `at` on to the next one. The CRC-32 and compressed
// size come from here because a local header may hold zeros when they follow the data instead.
ZipDataExtent read_member(ArchiveFile& file, std::uint64_t& at) {
    const std::string header = file.read_at(at, central_header_bytes, "a central header");
    if (load_u32(header, 0) != central_header_signature) {
        throw ZipError("no central header at byte " + std::to_string(at));
    }
    const std::size_t name_bytes = load_u16(header, 28);
    const std::size_t extra_bytes = load_u16(header, 30);
    const std::size_t comment_bytes = load_u16(header, 32);
    ZipDataExtent member;
    member.crc = load_u32(header, 16);
    member.compressed_size = load_u32(header, 20);
    std::uint64_t local_offset = load_u32(header, 42);
    // An uncompressed size that is the only marker needs no extra read, since the extent doesn't
    // hold it.
    if (member.compressed_size == zip64_marker || local_offset == zip64_marker) {
        const std::string extra =
            file.read_at(at + central_header_bytes + name_bytes, extra_bytes, "an extra field");
        apply_zip64_extra(extra, load_u32(header, 24), member.compressed_size, local_offset);
    }
    member.data_offset = data_offset(file, local_offset);
    at += central_header_bytes + name_bytes + extra_bytes + comment_bytes;
    return member;
}

}  // namespace

ZipLayout read_zip_layout(const std::string& path) {
    ArchiveFile file(path);
    const CentralDirectory directory = find_central_directory(file);
    ZipLayout layout;
    layout.archive_size = file.size();
    layout.members.reserve(static_cast<std::size_t>(directory.entries));
    std::uint64_t at = directory.offset;
    for (std::uint64_t i = 0; i < directory.entries; ++i) {
        layout.members.push_back(read_member(file, at));
        // The sum cannot wrap: find_central_directory has checked that the directory ends within
        // the archive.
        if (at > directory.offset + directory.size) {
            throw ZipError("the central directory's entries run past its size");
        }
    }
    // Count and size must agree: two 54-byte entries in a directory of 120 bytes leave 12
    // unexplained, and the layout is refused.
    if (at != directory.offset + directory.size) {
        throw ZipError("the central directory's entries do not fill its size");
    }
    return layout;
}
