// Reading an archive index: what a well-formed one says, and a clear reason for each way a
// file can fail to be one. The bytes are laid out here by hand, independently of the writer.

#include "updater/archive/archive_index.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Writes an integer lowest byte first, whatever the byte order of the machine. The type argument
// fixes the field's width, so callers name it: 1 as std::uint16_t gives the bytes 01 00, and as
// std::uint32_t it gives 01 00 00 00. A wrong type would shift every field after it.
template <typename Unsigned>
void append(std::string& out, Unsigned value) {
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
    }
}

// One byte repeated over a digest's length. It is no hash of real data, which is enough because
// the reader is given the index's path and not the archive. Different fillers tell the digests
// apart, so a record read from the wrong place shows.
Sha256Bytes digest_of(char filler) {
    Sha256Bytes digest{};
    digest.fill(static_cast<unsigned char>(filler));
    return digest;
}

// What an index file holds, field by field; by default a well-formed index of a 100-byte
// archive with members at bytes 10 to 30 and 40 to 70.
struct IndexFields {
    std::string magic = "UPDIDX";
    std::uint16_t version = 1;
    std::uint64_t archive_size = 100;
    Sha256Bytes archive_sha256 = digest_of('A');
    // The two members cover 20 + 30 = 50 bytes. The gaps around them, bytes 0 to 10, 30 to 40 and
    // 70 to 100, make up the other 50, which is why the literal below has 50 bytes. A case that
    // changes one of these sizes must change the others, unless the mismatch is its point.
    std::vector<IndexedMember> members = {{10, 20, 0x11223344, digest_of('b')},
                                          {40, 30, 0xCAFEF00D, digest_of('c')}};
    std::string literal = std::string(50, 'L');
    // Set apart from the members so that a case can make the header lie about what follows it.
    std::optional<std::uint32_t> member_count;  // the members' count unless given
    std::optional<std::uint64_t> literal_size;  // the literal bytes' count unless given
    std::string trailing;

    // Lays the fields out in the order the reader expects: the fixed header, one record per
    // member, then the literal bytes. Nothing is checked here, so a broken set of fields comes out
    // just as broken in the file.
    std::string bytes() const {
        std::string out = magic;
        append<std::uint16_t>(out, version);
        append<std::uint64_t>(out, archive_size);
        out.append(archive_sha256.begin(), archive_sha256.end());
        // An override changes the number written and not the records, which still follow as they
        // are in `members`.
        append<std::uint32_t>(out, member_count.value_or(static_cast<std::uint32_t>(members.size())));
        append<std::uint64_t>(out, literal_size.value_or(literal.size()));
        for (const IndexedMember& member : members) {
            append<std::uint64_t>(out, member.offset);
            append<std::uint64_t>(out, member.size);
            append<std::uint32_t>(out, member.crc);
            out.append(member.sha256.begin(), member.sha256.end());
        }
        return out + literal + trailing;
    }
};

// Magic 6, version 2, archive size 8, digest 32, member count 4 and literal size 8 bytes. Kept as
// a number of its own rather than computed from bytes(), so it must be changed by hand with the
// layout.
constexpr std::size_t header_bytes = 60;
// Offset 8, size 8, CRC-32 4 and digest 32 bytes.
constexpr std::size_t member_bytes = 52;

// Every field has a value of its own, so two fields read in the wrong order cannot pass. The
// literal offset is not stored in the file but follows from the member count: 60 + 2 * 52 = 164.
TEST(ArchiveIndexRead, ReadsWhatTheHeaderAndTheMemberRecordsSay) {
    const TempDir dir;
    const IndexFields fields;
    write_file(dir / "update.zip.index", fields.bytes());

    const ArchiveIndex index = read_archive_index((dir / "update.zip.index").string());
    EXPECT_EQ(index.version, 1);
    EXPECT_EQ(index.archive_size, 100u);
    EXPECT_EQ(index.archive_sha256, digest_of('A'));
    ASSERT_EQ(index.members.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(index.members[i].offset, fields.members[i].offset);
        EXPECT_EQ(index.members[i].size, fields.members[i].size);
        EXPECT_EQ(index.members[i].crc, fields.members[i].crc);
        EXPECT_EQ(index.members[i].sha256, fields.members[i].sha256);
    }
    EXPECT_EQ(index.literal_offset, header_bytes + 2 * member_bytes);
    EXPECT_EQ(index.literal_size, 50u);
}

// Layouts at the edges that are still indexes.
TEST(ArchiveIndexRead, AcceptsLayoutsAtTheEdges) {
    struct Case {
        const char* name;
        std::function<void(IndexFields&)> change;
    };
    const Case cases[] = {
        {"no members: the archive is all literal bytes",
         [](IndexFields& f) {
             // Without members the literal bytes have to make up the whole archive, so they grow
             // from 50 to 100; otherwise the sizes would not add up.
             f.members.clear();
             f.literal = std::string(100, 'L');
         }},
        {"members back to back, the first at byte 0 and the last ending the archive",
         [](IndexFields& f) {
             // 60 + 40 bytes fill the archive of 100, which leaves no gap and so no literal bytes.
             // The second member starts exactly where the first ends, which is not an overlap.
             f.members = {{0, 60, 1, digest_of('b')}, {60, 40, 2, digest_of('c')}};
             f.literal.clear();
         }},
        {"an empty member at the archive's end",
         [](IndexFields& f) { f.members.push_back({100, 0, 0, digest_of('e')}); }},
        {"an empty member right after another",
         [](IndexFields& f) { f.members.insert(f.members.begin() + 1, {30, 0, 0, digest_of('e')}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        IndexFields fields;
        c.change(fields);
        write_file(dir / "index", fields.bytes());
        // Declared outside the macro because the checks after it need the result.
        ArchiveIndex index;
        ASSERT_NO_THROW(index = read_archive_index((dir / "index").string()));
        EXPECT_EQ(index.members.size(), fields.members.size());
        EXPECT_EQ(index.literal_size, fields.literal.size());
    }
}

// Each case spoils one thing in a well-formed index, as far as that is possible, so that the
// reason given can be traced to it. Where a case breaks two rules, the expected reason also
// settles which is reported first.
TEST(ArchiveIndexRead, RefusesWhatIsNotAUsableIndexWithTheReason) {
    struct Case {
        const char* name;
        std::function<void(IndexFields&)> change;
        std::string reason;
        // Cuts the finished file to this many bytes.
        std::optional<std::size_t> cut_to = std::nullopt;
    };
    const auto unchanged = [](IndexFields&) {};
    // Most cases start from the default file of 60 + 2 * 52 + 50 = 214 bytes. A count of 3 needs
    // 60 + 156 = 216 bytes and is refused as too many. A count of 1 fits: the literal bytes are
    // then taken from byte 112 to 162, and the remaining 52 are trailing. Cut to 100 bytes, the
    // file has 40 left after its header, less than one record.
    const Case cases[] = {
        {"a ZIP archive", [](IndexFields& f) { f.magic = "PK\x03\x04\x14\x00"; },
         "it is not an index"},
        {"an empty file", unchanged, "it is not an index", 0},
        {"a file shorter than the magic", unchanged, "it is not an index", 4},
        {"a later version", [](IndexFields& f) { f.version = 2; }, "unknown version 2"},
        {"version 0", [](IndexFields& f) { f.version = 0; }, "unknown version 0"},
        {"a version from another byte order", [](IndexFields& f) { f.version = 0x0100; },
         "unknown version 256"},
        {"larger than an index may be",
         [](IndexFields& f) {
             // The literal bytes alone reach the cap, and the header takes the file 60 bytes past
             // it. The archive size is kept in step, so the size of the file is the one thing
             // wrong.
             f.members.clear();
             f.literal = std::string(max_index_bytes, 'L');
             f.archive_size = f.literal.size();
         },
         "it is larger than 16777216 bytes"},
        // The records are not read: their order would be refused too.
        {"larger than its archive allows, whatever its records say",
         [](IndexFields& f) {
             std::swap(f.members[0], f.members[1]);
             // The index is 60 + 104 + 70,000 = 70,164 bytes and the archive 50 + 70,000 = 70,050.
             // Half of that is 35,025, below the least limit of 65,536, so the least limit
             // applies.
             f.literal = std::string(70'000, 'L');
             f.archive_size = 70'050;
         },
         "it is 70164 bytes, more than the 65536 bytes allowed for an archive of 70050 bytes"},
        {"cut within the version", unchanged, "it is truncated in its header", 7},
        {"cut within the header", unchanged, "it is truncated in its header", header_bytes - 1},
        {"cut within the member records", unchanged,
         "it lists 2 members, more than its 100 bytes can hold", 100},
        {"cut within the literal bytes", unchanged,
         "it is truncated: 50 literal bytes listed, 49 present",
         header_bytes + 2 * member_bytes + 49},
        {"a hostile member count", [](IndexFields& f) { f.member_count = 0xFFFFFFFF; },
         "it lists 4294967295 members, more than its 214 bytes can hold"},
        {"a member count one too high", [](IndexFields& f) { f.member_count = 3; },
         "it lists 3 members, more than its 214 bytes can hold"},
        {"a member count one too low", [](IndexFields& f) { f.member_count = 1; },
         "52 trailing bytes after the literal bytes"},
        {"a literal byte count too high", [](IndexFields& f) { f.literal_size = 51; },
         "it is truncated: 51 literal bytes listed, 50 present"},
        {"trailing bytes", [](IndexFields& f) { f.trailing = "xyz"; },
         "3 trailing bytes after the literal bytes"},
        {"an archive size the parts do not add up to", [](IndexFields& f) { f.archive_size = 101; },
         "sizes do not add up: 50 member bytes and 50 literal bytes for an archive of 101"},
        {"fewer literal bytes than the gaps between members",
         [](IndexFields& f) { f.literal.pop_back(); },
         "sizes do not add up: 50 member bytes and 49 literal bytes for an archive of 100"},
        {"members out of order",
         [](IndexFields& f) { std::swap(f.members[0], f.members[1]); },
         "members out of order at byte 10"},
        {"overlapping members", [](IndexFields& f) { f.members[1].offset = 29; },
         "members overlap at byte 29"},
        {"a member repeated", [](IndexFields& f) { f.members[1] = f.members[0]; },
         "members overlap at byte 10"},
        {"a member beyond the archive's end", [](IndexFields& f) { f.members[1].size = 61; },
         "a member at byte 40 ends outside the archive's 100 bytes"},
        {"a member whose end does not fit 64 bits",
         [](IndexFields& f) {
             // Offset plus size wraps round to 4 in 64 bits, which would pass for an end inside
             // the archive if the sum were compared with 100.
             f.members[1].offset = UINT64_MAX - 5;
             // This also leaves the parts at 20 + 10 + 50 = 80 bytes for an archive of 100. The
             // expected reason therefore requires that a member's bounds are reported ahead of
             // sizes that do not add up.
             f.members[1].size = 10;
         },
         "ends outside the archive's 100 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        IndexFields fields;
        c.change(fields);
        std::string bytes = fields.bytes();
        // Asks whether a cut was given, not whether it is nonzero: a cut to 0 is what makes the
        // empty file.
        if (c.cut_to) {
            bytes.resize(*c.cut_to);
        }
        write_file(dir / "index", bytes);
        try {
            read_archive_index((dir / "index").string());
            ADD_FAILURE() << "read without complaint";
        } catch (const IndexError& error) {
            // Looks for the reason within the message, since some cases give just the part that
            // matters.
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

// The limit the writer and the reader share: half the archive, at least 64 KiB, at most 16 MiB.
TEST(ArchiveIndexLimit, IsHalfTheArchiveAtLeast64KiBAndAtMost16MiB) {
    // Halves are rounded down: 131,073 still gives 65,536, and 131,074 is the first size to rise
    // above the least limit. At the other end 33,554,430 gives one byte under the cap and
    // 33,554,432 meets it.
    const std::pair<std::uint64_t, std::uint64_t> archive_and_limit[] = {
        {0, 65'536},
        {100, 65'536},
        {131'073, 65'536},
        {131'074, 65'537},
        {1'895'880, 947'940},
        {33'554'430, 16'777'215},
        {33'554'432, 16'777'216},
        {85'000'000, 16'777'216},
        {UINT64_MAX, 16'777'216},
    };
    for (const auto& [archive_size, limit] : archive_and_limit) {
        EXPECT_EQ(max_index_bytes_for(archive_size), limit) << "an archive of " << archive_size;
    }
}

// Indexes up to the limit for their archive are read, and one byte more is refused. Each
// index lists `members` members back to back, each `member_size` bytes, and then the literal
// bytes: 60 + 52 * members + literal bytes in all, for an archive of members * member_size
// + literal bytes.
TEST(ArchiveIndexRead, ReadsAnIndexUpToTheLimitForItsArchiveAndRefusesALargerOne) {
    struct Case {
        const char* name;
        std::uint32_t members;
        std::uint64_t member_size;
        std::size_t literal;
        std::string reason;  // empty: read
    };
    const std::string over_cap = "it is larger than 16777216 bytes";
    // The cases come in pairs around a limit. With 1,000 members of 1,000 bytes and 895,880
    // literal bytes, the index is 60 + 52,000 + 895,880 = 947,940 bytes, half the archive of
    // 1,895,880. One more literal byte makes the index 947,941, while half of 1,895,881 still
    // rounds down to 947,940.
    const Case cases[] = {
        {"2 members of a 100-byte archive: 214 bytes", 2, 25, 50, ""},
        {"64 KiB, for an archive under 128 KiB", 0, 0, 65'476, ""},
        {"64 KiB and a byte", 0, 0, 65'477,
         "it is 65537 bytes, more than the 65536 bytes allowed for an archive of 65477 bytes"},
        {"1,000 members, half the archive", 1'000, 1'000, 895'880, ""},
        {"1,000 members, half the archive and a byte", 1'000, 1'000, 895'881,
         "it is 947941 bytes, more than the 947940 bytes allowed for an archive of 1895881 bytes"},
        {"3,000 members of an 85 MB archive: 0.8 % of it", 3'000, 28'000, 528'000, ""},
        {"1,000 members of 1 MiB, 16 MiB of index", 1'000, 1 << 20, 16'725'156, ""},
        {"1,000 members of 1 MiB, 16 MiB and a byte", 1'000, 1 << 20, 16'725'157, over_cap},
        {"80,000 members of 200 bytes: 17.8 MB of index", 80'000, 200, 13'600'000, over_cap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        IndexFields fields;
        fields.members.clear();
        for (std::uint32_t i = 0; i < c.members; ++i) {
            // Each member starts where the one before ends, so the literal bytes are the rest of
            // the archive. The offset is computed in 64 bits because member_size is that wide.
            fields.members.push_back({i * c.member_size, c.member_size, i, digest_of('m')});
        }
        fields.literal = std::string(c.literal, 'L');
        fields.archive_size = c.members * c.member_size + c.literal;
        write_file(dir / "index", fields.bytes());
        try {
            const ArchiveIndex index = read_archive_index((dir / "index").string());
            // Reached when the index was read, which fails a case that names a reason.
            EXPECT_EQ(c.reason, "") << "read";
            EXPECT_EQ(index.members.size(), c.members);
        } catch (const IndexError& error) {
            // The whole message is compared here, so it must be the reason alone, with no path in
            // front.
            EXPECT_EQ(error.what(), c.reason);
        }
    }
}

TEST(ArchiveIndexRead, ACountTooLargeForTheFileIsRefusedBeforeAnythingIsAllocated) {
    // Every count from one past what the file holds to the largest: a reader that reserved
    // room for the count first would fail with bad_alloc or take gigabytes, not refuse.
    for (const std::uint32_t count : {3u, 1u << 20, 1u << 26, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        const TempDir dir;
        IndexFields fields;
        fields.members.clear();
        fields.member_count = count;
        // Room for exactly two records after the header, which makes 3 the smallest count that
        // does not fit.
        fields.literal = std::string(2 * member_bytes, 'L');
        write_file(dir / "index", fields.bytes());
        // Another exception, such as bad_alloc, fails this check as well.
        EXPECT_THROW(read_archive_index((dir / "index").string()), IndexError);
    }
}

TEST(ArchiveIndexRead, AFileThatCannotBeReadIsAnIndexError) {
    const TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    for (const char* name : {"missing", "folder"}) {
        SCOPED_TRACE(name);
        try {
            read_archive_index((dir / name).string());
            ADD_FAILURE() << "read without complaint";
        } catch (const IndexError& error) {
            // The two failures may be worded differently, so the check is for the words they
            // share.
            EXPECT_NE(std::string(error.what()).find("cannot be"), std::string::npos)
                << error.what();
        }
    }
}

}  // namespace
