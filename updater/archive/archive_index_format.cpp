/*
 * Turns index headers and member records into bytes and back. The encoders append fields one after
 * another, while the decoders read them at fixed offsets, so a change to a field's order or width
 * must be made on both sides and in the size constants. Checking magic, version and length is left
 * to the caller.
 */
#include "archive_index_format.h"

#include "little_endian.h"

#include <algorithm>

namespace {

void append_sha256(std::string& out, const Sha256Bytes& digest) {
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The caller must make sure that 32 bytes follow `at`; copy_n checks no bounds.
Sha256Bytes load_sha256(std::string_view bytes, std::size_t at) {
    Sha256Bytes digest{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), digest.size(), digest.begin());
    return digest;
}

}  // namespace

std::string encode_index_header(const ArchiveIndex& index) {
    std::string out(index_magic);
    append_little_endian<std::uint16_t>(out, index.version);
    append_little_endian<std::uint64_t>(out, index.archive_size);
    append_sha256(out, index.archive_sha256);
    // The cast would drop high bits above UINT32_MAX; write_archive_index refuses such a count
    // beforehand.
    append_little_endian<std::uint32_t>(out, static_cast<std::uint32_t>(index.members.size()));
    append_little_endian<std::uint64_t>(out, index.literal_size);
    return out;
}

std::string encode_index_member(const IndexedMember& member) {
    std::string out;
    append_little_endian<std::uint64_t>(out, member.offset);
    append_little_endian<std::uint64_t>(out, member.size);
    append_little_endian<std::uint32_t>(out, member.crc);
    append_sha256(out, member.sha256);
    return out;
}

ArchiveIndex decode_index_header(std::string_view header, std::uint32_t& member_count) {
    ArchiveIndex index;
    // Offsets are running sums of the widths: 6, 6 + 2 = 8, 8 + 8 = 16, 16 + 32 = 48, 48 + 4 = 52.
    index.version = load_u16(header, 6);
    index.archive_size = load_u64(header, 8);
    index.archive_sha256 = load_sha256(header, 16);
    member_count = load_u32(header, 48);
    index.literal_size = load_u64(header, 52);
    return index;
}

IndexedMember decode_index_member(std::string_view record) {
    IndexedMember member;
    member.offset = load_u64(record, 0);
    member.size = load_u64(record, 8);
    member.crc = load_u32(record, 16);
    member.sha256 = load_sha256(record, 20);
    return member;
}
