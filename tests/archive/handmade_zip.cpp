/*
 * Lays out ZIP records as little-endian fields in a std::string. zip64_stored_archive writes each
 * member to the archive and its directory entry to a second string, because the directory can
 * follow only after the last member; the end records then point back to offsets noted on the way.
 * with_first_entry_repeated instead patches a finished archive, reading and rewriting fields at
 * their fixed places in the records.
 */
#include "archive/handmade_zip.h"

#include <zlib.h>

#include <cstdint>

namespace {

// Callers name the type, since it sets the field's width: a plain 0 would be deduced as int and
// take four bytes. The lowest byte goes first on any host, so 0x04034b50 becomes 50 4b 03 04, "PK"
// and two more bytes.
template <typename Unsigned>
void append(std::string& out, Unsigned value) {
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
    }
}

template <typename Unsigned>
Unsigned load(const std::string& bytes, std::size_t at) {
    Unsigned value = 0;
    // Goes from the highest byte down, the reverse of append: the bytes 2e 01 give 0x012e.
    for (std::size_t i = sizeof(Unsigned); i-- > 0;) {
        value = static_cast<Unsigned>(value << 8 | static_cast<unsigned char>(bytes[at + i]));
    }
    return value;
}

template <typename Unsigned>
void store(std::string& bytes, std::size_t at, Unsigned value) {
    std::string field;
    append(field, value);
    // Replaces as many bytes as it writes, so no later offset moves.
    bytes.replace(at, field.size(), field);
}

// In a 32-bit size or offset field this tells a reader to take the value from the ZIP64 data.
constexpr std::uint32_t saturated = 0xFFFFFFFF;
constexpr std::uint16_t zip64_version = 45;
// The DOS date packs year since 1980, month and day: 0x21 is year 0, month 1, day 1. A zero would
// have no valid month or day.
constexpr std::uint16_t dos_date_1980 = 0x21;

std::uint32_t crc_of(const std::string& bytes) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                            static_cast<uInt>(bytes.size())));
}

// The fields from the version needed to the name's and extra field's lengths, shared by
// both headers of a stored member whose sizes are in its ZIP64 field.
void append_common_fields(std::string& out, const std::string& name, const std::string& content,
                          std::uint16_t extra_bytes) {
    append<std::uint16_t>(out, zip64_version);
    append<std::uint16_t>(out, 0);  // flags
    append<std::uint16_t>(out, 0);  // stored
    append<std::uint16_t>(out, 0);  // time
    append<std::uint16_t>(out, dos_date_1980);
    append<std::uint32_t>(out, crc_of(content));
    append<std::uint32_t>(out, saturated);
    append<std::uint32_t>(out, saturated);
    append<std::uint16_t>(out, static_cast<std::uint16_t>(name.size()));
    append<std::uint16_t>(out, extra_bytes);
}

}  // namespace

std::string zip64_stored_archive(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string archive;
    std::string directory;
    for (const auto& [name, content] : members) {
        const std::uint64_t local_offset = archive.size();
        append<std::uint32_t>(archive, 0x04034b50);
        // The extra field's 20 bytes: 2 for its ID, 2 for its length and 16 for the two sizes.
        append_common_fields(archive, name, content, 20);
        archive += name;
        append<std::uint16_t>(archive, 1);
        append<std::uint16_t>(archive, 16);
        // Uncompressed and compressed size, equal because the content is stored.
        append<std::uint64_t>(archive, content.size());
        append<std::uint64_t>(archive, content.size());
        archive += content;

        append<std::uint32_t>(directory, 0x02014b50);
        append<std::uint16_t>(directory, zip64_version);  // made by
        // 28 bytes here, 8 more than in the local header, as the directory's extra field also
        // holds the local header's offset.
        append_common_fields(directory, name, content, 28);
        append<std::uint16_t>(directory, 0);  // comment
        append<std::uint16_t>(directory, 0);  // disk
        append<std::uint16_t>(directory, 0);  // internal attributes
        append<std::uint32_t>(directory, 0);  // external attributes
        append<std::uint32_t>(directory, saturated);
        directory += name;
        append<std::uint16_t>(directory, 1);
        append<std::uint16_t>(directory, 24);
        // The order is fixed by the format: uncompressed size, compressed size, offset. Each is
        // present because its 32-bit field above is saturated.
        append<std::uint64_t>(directory, content.size());
        append<std::uint64_t>(directory, content.size());
        append<std::uint64_t>(directory, local_offset);
    }
    const std::uint64_t directory_offset = archive.size();
    archive += directory;
    // Noted before the record is appended, for the locator further down.
    const std::uint64_t zip64_end_offset = archive.size();
    append<std::uint32_t>(archive, 0x06064b50);
    // The whole record has 56 bytes; the signature's 4 and this field's 8 are not counted.
    append<std::uint64_t>(archive, 44);  // the record's size after this field
    append<std::uint16_t>(archive, zip64_version);
    append<std::uint16_t>(archive, zip64_version);
    append<std::uint32_t>(archive, 0);
    append<std::uint32_t>(archive, 0);
    append<std::uint64_t>(archive, members.size());
    append<std::uint64_t>(archive, members.size());
    append<std::uint64_t>(archive, directory.size());
    append<std::uint64_t>(archive, directory_offset);
    // The locator sits directly before the end record, where readers look for it, and gives the
    // ZIP64 end record's offset.
    append<std::uint32_t>(archive, 0x07064b50);
    append<std::uint32_t>(archive, 0);
    append<std::uint64_t>(archive, zip64_end_offset);
    append<std::uint32_t>(archive, 1);
    append<std::uint32_t>(archive, 0x06054b50);
    append<std::uint16_t>(archive, 0);
    append<std::uint16_t>(archive, 0);
    // The two counts are 16-bit fields, so their saturated value is 0xFFFF.
    append<std::uint16_t>(archive, 0xFFFF);
    append<std::uint16_t>(archive, 0xFFFF);
    append<std::uint32_t>(archive, saturated);
    append<std::uint32_t>(archive, saturated);
    append<std::uint16_t>(archive, 0);
    return archive;
}

std::string empty_zip_archive() {
    std::string archive;
    append<std::uint32_t>(archive, 0x06054b50);
    // With the signature this makes the 22 bytes of an end record: no entries, an empty directory
    // at offset 0 and no comment.
    archive.append(18, '\0');
    return archive;
}

std::string with_first_entry_repeated(const std::string& archive) {
    // An end record without a comment has 22 bytes, with the directory's offset at byte 16. That
    // must be the real offset, so an archive in the ZIP64 form above does not fit here.
    const std::size_t end = archive.size() - 22;
    const std::size_t directory = load<std::uint32_t>(archive, end + 16);
    // An entry is 46 fixed bytes plus name, extra field and comment, whose lengths are at 28, 30
    // and 32. A 5-letter name with neither of the others makes 51.
    const std::size_t entry_bytes = 46 + load<std::uint16_t>(archive, directory + 28) +
                                    load<std::uint16_t>(archive, directory + 30) +
                                    load<std::uint16_t>(archive, directory + 32);
    std::string copy = archive.substr(directory, entry_bytes);
    // Same length, so the entry's length fields stay right. The name must not be empty, and the
    // new one should not be another member's.
    copy[46] = copy[46] == 'z' ? 'y' : 'z';  // the name's first letter
    std::string out = archive.substr(0, directory + entry_bytes) + copy +
                      archive.substr(directory + entry_bytes);
    // The copy goes in after the directory's start, so the directory's offset stays valid and only
    // the end record moves.
    const std::size_t new_end = end + copy.size();
    // The entry counts, for this disk and in total, grow by one and the directory's size by the
    // copy's bytes; otherwise the end record would contradict the directory.
    store<std::uint16_t>(out, new_end + 8, load<std::uint16_t>(out, new_end + 8) + 1);
    store<std::uint16_t>(out, new_end + 10, load<std::uint16_t>(out, new_end + 10) + 1);
    store<std::uint32_t>(out, new_end + 12,
                         static_cast<std::uint32_t>(load<std::uint32_t>(out, new_end + 12) +
                                                    copy.size()));
    return out;
}
