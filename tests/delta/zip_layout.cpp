/*
 * Splits a ZIP archive into its members' compressed data and the literal bytes around them, and
 * writes that split as an index file. The end record leads to the central directory, whose entries
 * are sorted by data offset; zip_layout then walks them once, collecting what lies between.
 * write_index_file takes the finished layout and must run before anyone relies on
 * index.literal_offset.
 */
#include "zip_layout.h"

#include "support/temp_dir.h"
#include "updater/trust/sha256_stream.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Reads from the highest byte down, so the bytes 34 12 (hex) give 0x1234. The cast to unsigned
// char keeps bytes from 0x80 up from being sign-extended over the value.
std::uint64_t little_endian(const std::string& bytes, std::size_t at, int count) {
    if (at + static_cast<std::size_t>(count) > bytes.size()) {
        throw std::runtime_error("a test archive ends inside a header at byte " +
                                 std::to_string(at));
    }
    std::uint64_t value = 0;
    for (int byte = count - 1; byte >= 0; --byte) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(byte)]);
    }
    return value;
}

// Keeps only the low count bytes of the value; higher ones are dropped without an error.
void put_little_endian(std::string& bytes, std::uint64_t value, int count) {
    for (int byte = 0; byte < count; ++byte) {
        bytes.push_back(static_cast<char>(value >> (8 * byte) & 0xff));
    }
}

struct CentralEntry {
    std::string name;
    IndexedMember member;
};

// The data of a member starts after its local header, whose name and extra field may differ
// in length from the central header's.
CentralEntry read_central_entry(const std::string& bytes, std::size_t& at) {
    if (bytes.compare(at, 4, "PK\x01\x02") != 0) {
        throw std::runtime_error("no central header at byte " + std::to_string(at));
    }
    CentralEntry entry;
    entry.member.crc = static_cast<std::uint32_t>(little_endian(bytes, at + 16, 4));
    entry.member.size = little_endian(bytes, at + 20, 4);
    const std::size_t name_length = little_endian(bytes, at + 28, 2);
    const std::size_t extra_length = little_endian(bytes, at + 30, 2);
    const std::size_t comment_length = little_endian(bytes, at + 32, 2);
    const std::size_t local = little_endian(bytes, at + 42, 4);
    entry.name = bytes.substr(at + 46, name_length);
    // The fixed part of a local header is 30 bytes. With the header at 0, a name of 8 bytes and no
    // extra field, the data starts at 38.
    entry.member.offset = local + 30 + little_endian(bytes, local + 26, 2) +
                          little_endian(bytes, local + 28, 2);
    // The hash covers the bytes as stored in the archive, whereas a ZIP's CRC is that of the
    // uncompressed content.
    entry.member.sha256 = sha256_of(bytes.substr(entry.member.offset, entry.member.size));
    at += 46 + name_length + extra_length + comment_length;
    return entry;
}

std::vector<CentralEntry> central_entries(const std::string& bytes) {
    // Searched from the back, because the end record comes last and member data may happen to
    // contain the same four bytes.
    const std::size_t end_record = bytes.rfind("PK\x05\x06");
    if (end_record == std::string::npos) {
        throw std::runtime_error("a test archive without an end record");
    }
    std::size_t at = little_endian(bytes, end_record + 16, 4);
    std::vector<CentralEntry> entries;
    for (std::uint64_t count = little_endian(bytes, end_record + 10, 2); count > 0; --count) {
        entries.push_back(read_central_entry(bytes, at));
    }
    // The central directory need not list members in file order, but zip_layout subtracts the end
    // of one member from the offset of the next, which would wrap around if they went backwards.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.member.offset < b.member.offset;
    });
    return entries;
}

}  // namespace

ByteRange ZipLayout::data_of(const std::string& name) const {
    const auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end()) {
        throw std::runtime_error("no member " + name + " in the test archive");
    }
    const IndexedMember& member = index.members[static_cast<std::size_t>(at - names.begin())];
    return {member.offset, member.offset + member.size};
}

Sha256Bytes sha256_of(const std::string& bytes) {
    Sha256Stream sha;
    sha.update(bytes);
    return sha.digest();
}

ZipLayout zip_layout(const std::string& bytes) {
    ZipLayout layout;
    layout.index.archive_size = bytes.size();
    layout.index.archive_sha256 = sha256_of(bytes);
    std::uint64_t at = 0;
    for (CentralEntry& entry : central_entries(bytes)) {
        // With data at 38 to 138 and the next member's at 180, this adds bytes 0 to 37, then 138
        // to 179.
        layout.literal += bytes.substr(at, entry.member.offset - at);
        at = entry.member.offset + entry.member.size;
        layout.names.push_back(std::move(entry.name));
        layout.index.members.push_back(entry.member);
    }
    // The tail holds the central directory and the end record; without members it is everything.
    layout.literal += bytes.substr(at);
    layout.index.literal_size = layout.literal.size();
    return layout;
}

void write_index_file(const std::filesystem::path& path, ZipLayout& layout) {
    ArchiveIndex& index = layout.index;
    std::string bytes = "UPDIDX";
    put_little_endian(bytes, index.version, 2);
    put_little_endian(bytes, index.archive_size, 8);
    bytes.append(index.archive_sha256.begin(), index.archive_sha256.end());
    put_little_endian(bytes, index.members.size(), 4);
    put_little_endian(bytes, index.literal_size, 8);
    for (const IndexedMember& member : index.members) {
        put_little_endian(bytes, member.offset, 8);
        put_little_endian(bytes, member.size, 8);
        put_little_endian(bytes, member.crc, 4);
        bytes.append(member.sha256.begin(), member.sha256.end());
    }
    // The header takes 60 bytes and each member 52, so two members put the literal bytes at 164.
    // The offset itself is not stored in the file.
    index.literal_offset = bytes.size();
    write_file(path, bytes + layout.literal);
}
