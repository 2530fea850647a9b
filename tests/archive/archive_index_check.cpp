/*
 * Checks an archive index against the archive's own bytes and against what libzip reads from it.
 * expect_index_describes loads both files whole, compares size and digests, then sets the indexed
 * members beside those of libzip_members, and last has reassembled rebuild the archive from the
 * index.
 */
#include "archive/archive_index_check.h"

#include "updater/archive/archive_index.h"
#include "updater/archive/zip_archive.h"
#include "updater/trust/sha256_stream.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

Sha256Bytes sha256_of(std::string_view bytes) {
    Sha256Stream sha;
    sha.update(bytes);
    return sha.digest();
}

// Each member's CRC-32 and data as libzip reads them, in order.
std::vector<std::pair<std::uint32_t, std::string>> libzip_members(const std::string& archive) {
    std::vector<std::pair<std::uint32_t, std::string>> members;
    const ZipArchive zip(archive);
    for (std::uint64_t i = 0; i < zip.member_count(); ++i) {
        // Raw means the data as stored, not inflated, so it can be compared with bytes cut
        // straight from the archive.
        ZipMemberReader reader = zip.open_raw_member(i);
        std::string data;
        char buffer[65536];
        for (std::size_t count; (count = reader.read(buffer)) > 0;) {
            data.append(buffer, count);
        }
        members.emplace_back(zip.member(i).crc, std::move(data));
    }
    // Both lists are sorted before they are compared, so the order of members does not matter,
    // while a member listed twice still counts twice.
    std::sort(members.begin(), members.end());
    return members;
}

// The archive put together again: the literal bytes fill every gap between the members'
// data, which is taken from the archive.
std::string reassembled(const ArchiveIndex& index, const std::string& index_bytes,
                        const std::string& archive_bytes) {
    const std::string literal = index_bytes.substr(index.literal_offset, index.literal_size);
    std::string out;
    std::size_t literal_at = 0;
    for (const IndexedMember& member : index.members) {
        // Relies on members in ascending order of offset without overlap. With 100 bytes of data
        // at 40 and the next member at 190, the gaps are 40 and 190 - 140 = 50.
        const std::size_t gap = member.offset - out.size();
        out += literal.substr(literal_at, gap);
        literal_at += gap;
        out += archive_bytes.substr(member.offset, member.size);
    }
    // What follows the last member's data, such as the central directory and the end record.
    out += literal.substr(literal_at);
    return out;
}

}  // namespace

void expect_index_describes(const std::filesystem::path& archive,
                            const std::filesystem::path& index_path) {
    ArchiveIndex index;
    // A failed ASSERT returns from this function only; the calling test goes on.
    ASSERT_NO_THROW(index = read_archive_index(index_path.string()));
    const std::string archive_bytes = read_file(archive);
    const std::string index_bytes = read_file(index_path);
    EXPECT_EQ(index.version, 1);
    EXPECT_EQ(index.archive_size, archive_bytes.size());
    EXPECT_EQ(index.archive_sha256, sha256_of(archive_bytes));
    EXPECT_EQ(index_bytes.size(), index.literal_offset + index.literal_size);

    std::vector<std::pair<std::uint32_t, std::string>> indexed;
    for (const IndexedMember& member : index.members) {
        // Must hold before the substr below, which would cut the data short or throw for a range
        // outside the archive.
        ASSERT_LE(member.offset + member.size, archive_bytes.size());
        const std::string data = archive_bytes.substr(member.offset, member.size);
        EXPECT_EQ(member.sha256, sha256_of(data)) << "the member at byte " << member.offset;
        indexed.emplace_back(member.crc, data);
    }
    std::sort(indexed.begin(), indexed.end());
    // EXPECT_TRUE on the comparison keeps a failure from printing the members' binary data, as
    // EXPECT_EQ would.
    EXPECT_TRUE(indexed == libzip_members(archive.string()))
        << "the members' data and CRC-32 are not those libzip reads";
    EXPECT_TRUE(reassembled(index, index_bytes, archive_bytes) == archive_bytes)
        << "the literal bytes and the members do not make up the archive";
}
