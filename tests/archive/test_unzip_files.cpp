/*
 * Unpacks archives built on the spot with unzip_archive and checks the files below the output
 * folder, the log lines, the file times and the errors. The plain cases go through Unpacked, which
 * writes the archive when constructed and unpacks it when unpack() is called, so a test can put
 * files or links in the way in between. Fixtures derived from LogCapture read the log from its
 * `lines`. Archives with duplicate names or false sizes are got by patching the bytes of a good
 * one.
 */
#include "updater/archive/unzip.h"

#include "support/file_tree.h"
#include "support/log_capture.h"
#include "support/random_bytes.h"
#ifdef __linux__
#include "support/mounted_tmpfs.h"
#endif
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "updater/platform/file_name_match.h"
#include "updater/platform/fs_path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The paths are built from `dir`, so `dir` has to stay the first member: members are initialized
// in the order they are declared. The archive lies beside `out`, not in it, and so stays out of
// any listing of what was unpacked.
struct Unpacked {
    TempDir dir;
    fs::path archive = dir / "archive.zip";
    fs::path out = dir / "out";

    explicit Unpacked(const std::vector<ZipMemberSpec>& members) {
        fs::create_directory(out);
        write_zip(archive, members);
    }
    void unpack() const { unzip_archive(utf8_text(archive), utf8_text(out)); }
};

std::int64_t seconds_since_1970(const fs::path& path) {
    // The file clock's epoch differs between platforms, so the time goes through the system clock,
    // whose epoch is 1970, before it is cut to whole seconds.
    const auto time = fs::file_time_type::clock::to_sys(fs::last_write_time(path));
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

class UnzipReservedNames : public LogCapture {};

TEST_F(UnzipReservedNames, SkipsMembersUnderAReservedNameAndSaysWhy) {
    // A reserved name counts only as the first part of the path, after dots are resolved:
    // ./lib/../registration.inf/x becomes registration.inf/x and is skipped, while
    // sub/registration.inf is unpacked. It counts for a file of that name as well as for a folder.
    Unpacked unpacked({zip_member("app.txt", "new"), zip_member("my_tmp/inner.txt", "inner"),
                       zip_member("my_tmp", "a file"), zip_member("sub/my_tmp", "deeper"),
                       zip_member("registration.inf", R"({"version": 2})"),
                       zip_member("./lib/../registration.inf/x", "under the record's name"),
                       zip_member("sub/registration.inf", "deeper"),
                       zip_member("Registration.INF", "in other letters")});

    unzip_archive(utf8_text(unpacked.archive), utf8_text(unpacked.out),
                  {{"my_tmp", "my_tmp is the working folder's name"},
                   {"registration.inf", "registration.inf is the record"}});

    std::map<std::string, std::string> expected{
        {"app.txt", "new"}, {"sub/my_tmp", "deeper"}, {"sub/registration.inf", "deeper"}};
    // The lines stand in the archive's order and give each member's name as the archive spells it,
    // dots included.
    std::vector<std::string> expected_lines{
        "Skipping member my_tmp/inner.txt: my_tmp is the working folder's name",
        "Skipping member my_tmp: my_tmp is the working folder's name",
        "Skipping member registration.inf: registration.inf is the record",
        "Skipping member ./lib/../registration.inf/x: registration.inf is the record"};
    // The file system decides: one name for both on Windows, two on Linux.
    if (file_name_case() == NameCase::ignored) {
        expected_lines.push_back(
            "Skipping member Registration.INF: registration.inf is the record");
    } else {
        expected["Registration.INF"] = "in other letters";
    }
    EXPECT_EQ(tree_below(unpacked.out).files, expected);
    EXPECT_EQ(lines, expected_lines);
}

TEST_F(UnzipReservedNames, WithoutReservedNamesEveryMemberArrives) {
    // The test above skips this same member: my_tmp is reserved when the caller says so and not
    // otherwise.
    Unpacked unpacked({zip_member("my_tmp/inner.txt", "inner")});

    unpacked.unpack();

    EXPECT_EQ(tree_below(unpacked.out).files,
              (std::map<std::string, std::string>{{"my_tmp/inner.txt", "inner"}}));
    EXPECT_TRUE(lines.empty());
}

class UnzipSkipped : public LogCapture {};

TEST_F(UnzipSkipped, EachSkippedMemberIsLoggedOnceWithItsReason) {
    // Each name but the first breaks a different rule. The expectations have no platform branch:
    // names Windows cannot store are skipped on Linux too.
    Unpacked unpacked({zip_member("app.txt", "new"), zip_member("aux.c", "device"),
                       zip_member("notes.", "trailing dot"), zip_member("what?.txt", "question"),
                       zip_member("tab\there.txt", "tab"), zip_member("/abs.txt", "absolute"),
                       zip_member("C:/x.txt", "drive"), zip_member("../evil.txt", "climbs")});

    unpacked.unpack();

    EXPECT_EQ(tree_below(unpacked.out).files,
              (std::map<std::string, std::string>{{"app.txt", "new"}}));
    // In these raw strings \x09 is four literal characters: the log must show the tab escaped, in
    // the name and in the reason.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  R"(Skipping member aux.c: Windows cannot store a file named "aux.c": it is a device name)",
                  R"(Skipping member notes.: Windows cannot store a file named "notes.": it ends with a dot or a blank)",
                  R"(Skipping member what?.txt: Windows cannot store a file named "what?.txt": it holds "?")",
                  R"(Skipping member tab\x09here.txt: Windows cannot store a file named "tab\x09here.txt": it holds a control character)",
                  "Skipping member /abs.txt: an absolute path",
                  "Skipping member C:/x.txt: it names a drive",
                  R"(Skipping member ../evil.txt: its ".." leads out of the folder it is unpacked into)"}));
}

// libzip refuses two members of one name, so the second is stored under a stand-in name of
// the same length and renamed in the archive's bytes (names are not covered by any CRC).
std::string archive_with_duplicate(const std::string& first, const std::string& second) {
    // Both names are seven bytes long, so the swap moves nothing and the offsets in the archive
    // stay right. The name stands in the local header and again in the central directory, hence
    // the loop.
    std::string bytes = zip_bytes({zip_member("dup.txt", first), zip_member("dupXtxt", second)});
    for (std::size_t at = bytes.find("dupXtxt"); at != std::string::npos;
         at = bytes.find("dupXtxt", at)) {
        bytes.replace(at, 7, "dup.txt");
    }
    return bytes;
}

TEST_F(UnzipSkipped, OfTwoMembersOfOneNameTheLaterWinsWhicheverFinishesLast) {
    // The earlier member is the larger one, so it would finish last on the other thread.
    const TempDir dir;
    write_file(dir / "dup.zip", archive_with_duplicate(random_bytes(4 << 20), "the later one"));
    // Five rounds, as a wrong order between threads could come out right by chance in one. The log
    // is emptied each time, since `lines` would otherwise keep the entries of earlier rounds.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        lines.clear();
        const fs::path out = dir / ("out" + std::to_string(round));
        fs::create_directory(out);

        unzip_archive(utf8_text(dir / "dup.zip"), utf8_text(out));

        EXPECT_EQ(read_file(out / "dup.txt"), "the later one");
        EXPECT_EQ(lines, std::vector<std::string>{
                             "Skipping member dup.txt: a later member of the same name replaces it"});
    }
}

// Rewrites the uncompressed size that the archive lists for every member, in the local
// headers and in the central directory, as a hostile archive would.
std::string with_listed_size(std::string bytes, std::uint32_t size) {
    // `size_at` is counted from the start of the signature. The size is written low byte first, as
    // ZIP stores its numbers: 10 becomes 0A 00 00 00, and 1 GiB becomes 00 00 00 40.
    const auto patch = [&bytes, size](std::string_view signature, std::size_t size_at) {
        for (std::size_t at = bytes.find(signature); at != std::string::npos;
             at = bytes.find(signature, at + 1)) {
            for (int i = 0; i < 4; ++i) {
                bytes[at + size_at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
            }
        }
    };
    // The size lies 22 bytes into a local header and 24 into a central one, which has one more
    // two-byte field before it. With both changed, the headers agree with each other and disagree
    // only with the data.
    patch(std::string_view("PK\x03\x04", 4), 22);
    patch(std::string_view("PK\x01\x02", 4), 24);
    return bytes;
}

class LongerThanListed : public testing::TestWithParam<bool> {};

// A stored member is read as far as its (true) compressed size, a deflated one inflated:
// either way the bytes past the listed size never reach the file.
TEST_P(LongerThanListed, AMemberStopsAtItsListedSizeAndLeavesNothing) {
    const TempDir dir;
    ZipMemberSpec member = zip_member("big.txt", compressible_text(20'000));
    member.stored = GetParam();
    write_file(dir / "long.zip", with_listed_size(zip_bytes({member}), 10));
    fs::create_directory(dir / "out");

    try {
        unzip_archive(utf8_text(dir / "long.zip"), utf8_text(dir / "out"));
        ADD_FAILURE() << "unpacked a member longer than it lists";
    } catch (const UnzipError& error) {
        EXPECT_PRED_FORMAT2(testing::IsSubstring, "member big.txt: more than the 10 bytes the archive lists",
                            error.what());
    }
    // A file cut at 10 bytes would look complete by its listed size, so the failure has to leave
    // none.
    EXPECT_TRUE(tree_below(dir / "out").files.empty()) << "nothing of it stays";
}

INSTANTIATE_TEST_SUITE_P(Unzip, LongerThanListed, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& test) {
                             return test.param ? "stored" : "deflated";
                         });

#ifdef __linux__
// (A size-limited file system is made with a Linux mount.)
TEST(Unzip, AnArchiveListingMoreThanTheDiskHoldsIsRefusedBeforeAnythingIsWritten) {
    if (!running_as_root()) {
        GTEST_SKIP() << "needs root to mount a size-limited file system";
    }
    const TempDir dir;
    fs::create_directory(dir / "small");
    // Declared after `dir`, so it is destroyed first, before the folder that holds its mount
    // point.
    const MountedTmpfs disk(dir / "small", "size=16m");
    // 3 GiB listed, in a few kilobytes of archive.
    write_file(dir / "bomb.zip",
               with_listed_size(zip_bytes({zip_member("a.bin", "a"), zip_member("b.bin", "b"),
                                           zip_member("c.bin", "c")}),
                                1024u * 1024 * 1024));

    try {
        unzip_archive(utf8_text(dir / "bomb.zip"), utf8_text(disk.folder()));
        ADD_FAILURE() << "unpacked an archive that cannot fit";
    } catch (const UnzipError& error) {
        EXPECT_PRED_FORMAT2(testing::IsSubstring, "its members need 3.0 GiB, and the disk of",
                            error.what());
        EXPECT_PRED_FORMAT2(testing::IsSubstring, "1.0 MiB of which stay free for other programs",
                            error.what());
    }
    // The members' real content, one byte each, would have fitted, so an empty folder shows that
    // the listed sizes were checked first.
    EXPECT_TRUE(tree_below(disk.folder()).files.empty());
}
#endif

TEST(Unzip, ReplacesExistingFiles) {
    Unpacked unpacked({zip_member("a.txt", "new a"), zip_member("sub/b.txt", "new b")});
    const fs::path& out = unpacked.out;
    // Longer than the new content: writing over it without cutting it off would leave "new ader
    // and longer a".
    write_file(out / "a.txt", "an older and longer a");
    fs::create_directory(out / "sub");
    write_file(out / "sub/b.txt", "old b");

    unpacked.unpack();

    EXPECT_EQ(tree_below(out).files,
              (std::map<std::string, std::string>{{"a.txt", "new a"}, {"sub/b.txt", "new b"}}));
}

#ifndef _WIN32

TEST(Unzip, ReplacesLinksInsteadOfWritingThroughThem) {
    Unpacked unpacked({zip_member("hard.txt", "new hard"), zip_member("soft.txt", "new soft")});
    const fs::path& out = unpacked.out;
    const fs::path outside = unpacked.dir / "outside.txt";
    write_file(outside, "outside");
    // Both names lead to outside.txt, so opening either for writing would change the file outside.
    // Each link has to give way to a new file.
    fs::create_hard_link(outside, out / "hard.txt");
    fs::create_symlink(outside, out / "soft.txt");

    unpacked.unpack();

    EXPECT_EQ(tree_below(out).files, (std::map<std::string, std::string>{
                                         {"hard.txt", "new hard"}, {"soft.txt", "new soft"}}));
    EXPECT_EQ(read_file(outside), "outside");
}

TEST(Unzip, RefusesToWriteThroughALinkedFolder) {
    Unpacked unpacked({zip_member("sub/x.txt", "x")});
    const fs::path elsewhere = unpacked.dir / "elsewhere";
    fs::create_directory(elsewhere);
    // Here the link is a folder on the member's path rather than the file itself. It is refused,
    // not replaced: unpacking throws and nothing lands in `elsewhere`.
    fs::create_directory_symlink(elsewhere, unpacked.out / "sub");

    EXPECT_THROW(unpacked.unpack(), UnzipError);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

#endif

TEST(Unzip, AFileWhereAFolderMustGoFailsWithTheArchiveNamed) {
    Unpacked unpacked({zip_member("sub/x.txt", "x")});
    // The member needs `sub` as a folder. A file in that place is an error, not something to
    // replace as a file of the member's own name would be, and it must keep its content.
    write_file(unpacked.out / "sub", "a file");
    try {
        unpacked.unpack();
        FAIL() << "no error";
    } catch (const UnzipError& error) {
        EXPECT_NE(std::string(error.what()).find(utf8_text(unpacked.archive)), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(read_file(unpacked.out / "sub"), "a file");
}

TEST(Unzip, MissingArchiveFailsWithTheArchiveNamed) {
    const TempDir dir;
    const std::string missing = utf8_text(dir / "missing.zip");
    try {
        unzip_archive(missing, dir.str());
        FAIL() << "no error";
    } catch (const UnzipError& error) {
        EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
    }
}

TEST(Unzip, ModificationTimeComesFromTheExtendedTimestampToTheSecond) {
    ZipMemberSpec extended = zip_member("extended.txt", "e");
    // The two times lie more than three years apart, so the result shows which of them was used.
    extended.dos_mtime = 1500000000;
    extended.extended_mtime = 1600000001;  // odd: the DOS time could not hold it
    ZipMemberSpec local_only = extended;
    local_only.name = "local.txt";
    // The same times, with the extended timestamp in the local header alone: going by the central
    // directory would give 1500000000.
    local_only.extended_mtime_only_local = true;
    ZipMemberSpec dos_only = zip_member("dos.txt", "d");
    dos_only.dos_mtime = 1600000001;
    Unpacked unpacked({extended, local_only, dos_only});

    unpacked.unpack();

    EXPECT_EQ(seconds_since_1970(unpacked.out / "extended.txt"), 1600000001);
    EXPECT_EQ(seconds_since_1970(unpacked.out / "local.txt"), 1600000001);
    // The DOS time counts in steps of 2 s.
    EXPECT_EQ(seconds_since_1970(unpacked.out / "dos.txt"), 1600000000);
}

// A cheap checksum, continued piece by piece from `hash`.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull) {
    for (const char byte : bytes) {
        // The cast matters where char is signed: a byte of 0x80 or more would be extended with one
        // bits and change the upper bits of the hash too. The product wraps at 64 bits, which is
        // defined for unsigned numbers.
        hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
    }
    return hash;
}

std::uint64_t fnv1a_of_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    // With no bytes fnv1a returns its starting value, so hashing in pieces gives the same as
    // hashing the whole at once.
    std::uint64_t hash = fnv1a({});
    // A short last piece makes read() fail, but gcount() is not zero, so it is still hashed. A
    // file of 1.5 MiB gives pieces of 1 MiB and 0.5 MiB; the next read delivers nothing and ends
    // the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount()) {
        hash = fnv1a({buffer.data(), static_cast<std::size_t>(in.gcount())}, hash);
    }
    return hash;
}

TEST(Unzip, LargeMemberUnpacksWhole) {
    constexpr std::size_t size = 64u << 20;
    std::vector<ZipMemberSpec> members{zip_member("big/random.bin", random_bytes(size)),
                                       zip_member("small.txt", "small")};
    // Taken before the members are cleared; from then on the hash stands for the 64 MiB of
    // content, which need not stay in memory while unpacking.
    const std::uint64_t expected_hash = fnv1a(members[0].content);
    const Unpacked unpacked(members);
    members.clear();

    unpacked.unpack();

    const fs::path big = unpacked.out / "big/random.bin";
    ASSERT_EQ(fs::file_size(big), size);
    EXPECT_EQ(fnv1a_of_file(big), expected_hash);
    EXPECT_EQ(read_file(unpacked.out / "small.txt"), "small");
}

TEST(Unzip, ManyMembersInSharedFoldersAllArrive) {
    std::vector<ZipMemberSpec> members;
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 400; ++i) {
        // 7 and 5 share no factor, so the 400 files spread over 35 folders, 11 or 12 in each:
        // number 37 goes to d2/e2/f37.txt. Many members thus need the same folder, whichever of
        // them comes first.
        const std::string name = "d" + std::to_string(i % 7) + "/e" + std::to_string(i % 5) +
                                 "/f" + std::to_string(i) + ".txt";
        const std::string content = compressible_text(i % 50) + std::to_string(i);
        members.push_back(zip_member(name, content));
        expected[name] = content;
    }
    Unpacked unpacked(members);

    unpacked.unpack();

    EXPECT_EQ(tree_below(unpacked.out).files, expected);
}

}  // namespace
