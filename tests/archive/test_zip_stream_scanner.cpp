/*
 * Feeds archives to ZipStreamScanner piece by piece and compares the members it reports with those
 * read_zip_layout finds in the same archive on disk. scan() drives the scanner, and a Recorder
 * gathers its callbacks into one FoundMember for each member. A second test gives it input where
 * the scan has to end early or find nothing.
 */
#include "updater/archive/zip_central_directory.h"
#include "updater/archive/zip_stream_scanner.h"

#include "handmade_zip.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct FoundMember {
    LocalHeader header;
    std::string data;
    bool ended = false;
};

class Recorder : public ZipStreamSink {
public:
    // The other two callbacks write to the last element, so this one has to come first for each
    // member.
    void member_begins(const LocalHeader& header) override { found.push_back({header, {}, false}); }
    void member_data(std::string_view bytes) override { found.back().data.append(bytes); }
    void member_ends() override { found.back().ended = true; }
    std::vector<FoundMember> found;
};

std::vector<FoundMember> scan(const std::string& archive, std::size_t piece, bool* stopped = nullptr) {
    Recorder recorder;
    ZipStreamScanner scanner(recorder);
    // substr cuts the last piece short, so `piece` may be larger than the archive; 0 would loop
    // forever. Feeding goes on after the scanner has stopped, which must add no members.
    for (std::size_t at = 0; at < archive.size(); at += piece) {
        scanner.feed(std::string_view(archive).substr(at, piece));
    }
    if (stopped != nullptr) {
        *stopped = scanner.stopped();
    }
    return recorder.found;
}

std::vector<ZipMemberSpec> mixed_members() {
    ZipMemberSpec stored = zip_member("stored.bin", random_bytes(70'000));
    stored.stored = true;
    return {zip_member("text.txt", compressible_text(3000)), stored, zip_member("folder/", ""),
            zip_member("empty.txt", ""), zip_member("folder/random.bin", random_bytes(300'000))};
}

// The bytes arrive in pieces of any size: one byte, odd sizes, a header split anywhere.
class ZipStreamScannerPieces : public testing::TestWithParam<std::size_t> {};

TEST_P(ZipStreamScannerPieces, FindsEachMemberWhereTheCentralDirectoryPutsIt) {
    const TempDir dir;
    const std::string archive = zip_bytes(mixed_members());
    write_file(dir.path() / "a.zip", archive);
    const ZipLayout layout = read_zip_layout((dir.path() / "a.zip").string());

    bool stopped = false;
    const std::vector<FoundMember> found = scan(archive, GetParam(), &stopped);

    EXPECT_TRUE(stopped) << "the central directory ends the scan";
    const std::vector<ZipMemberSpec> members = mixed_members();
    ASSERT_EQ(found.size(), layout.members.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].header.name, members[i].name);
        const ZipDataExtent& listed = layout.members[i];
        EXPECT_EQ(found[i].header.data_offset, listed.data_offset);
        EXPECT_EQ(found[i].header.compressed_size, listed.compressed_size);
        EXPECT_EQ(found[i].header.crc, listed.crc);
        // The scanner hands over the data as it lies in the archive, still compressed, so it is
        // compared with the archive's own bytes.
        EXPECT_EQ(found[i].data, archive.substr(listed.data_offset, listed.compressed_size));
        EXPECT_TRUE(found[i].ended);
    }
}

// The fixed part of a local header is 30 bytes long, so 29, 30 and 31 split just before, at and
// after its end; 1 << 30 hands over the whole archive at once.
INSTANTIATE_TEST_SUITE_P(Sizes, ZipStreamScannerPieces, testing::Values(1, 7, 29, 30, 31, 4096, 1 << 30));

// Sizes that follow the data (bit 3) or lie in a ZIP64 field leave no way to the next header:
// the scan ends there, with what came before it.
TEST(ZipStreamScanner, StopsWhereTheNextHeaderCannotBeFound) {
    std::string archive = zip_bytes({zip_member("a.txt", "first"), zip_member("b.txt", "second"),
                                     zip_member("c.txt", "third")});
    // The search starts at 1 to pass the first header, at 0.
    const std::size_t second = archive.find(std::string("PK\x03\x04", 4), 1);
    ASSERT_NE(second, std::string::npos);
    archive[second + 6] = static_cast<char>(archive[second + 6] | 0x08);
    bool stopped = false;
    const std::vector<FoundMember> found = scan(archive, 1 << 30, &stopped);
    EXPECT_TRUE(stopped);
    // c.txt is not found either, though its own header is intact.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].ended);

    EXPECT_TRUE(scan(zip64_stored_archive({{"big.bin", "content"}}), 1 << 30).empty());
    EXPECT_TRUE(scan("not a zip archive at all, only text", 5).empty());
}

}  // namespace
