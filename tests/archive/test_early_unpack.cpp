#include "updater/archive/early_unpack.h"
#include "updater/archive/unzip.h"

#include "handmade_zip.h"
#include "support/file_tree.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// As a download hands them over.
constexpr std::size_t piece_bytes = 16 * 1024;

void feed(EarlyUnpacking& early, const std::string& archive, std::size_t up_to = std::string::npos) {
    const std::size_t end = std::min(up_to, archive.size());
    for (std::size_t at = 0; at < end; at += piece_bytes) {
        early.appended(std::string_view(archive).substr(at, std::min(piece_bytes, end - at)));
    }
}

// Members of every kind unpacking meets: deflated and stored, small, empty, folders, one
// larger than a buffer of the early threads (it streams through), one larger compressed too.
std::vector<ZipMemberSpec> product_members() {
    std::vector<ZipMemberSpec> members;
    for (int i = 0; i < 40; ++i) {
        members.push_back(zip_member("lib/part" + std::to_string(i) + ".txt",
                                     compressible_text(50 + i * 20)));
    }
    ZipMemberSpec stored = zip_member("stored.bin", random_bytes(700'000));
    stored.stored = true;
    members.push_back(stored);
    members.push_back(zip_member("deflated.bin", random_bytes(600'000)));
    members.push_back(zip_member("empty.txt", ""));
    members.push_back(zip_member("docs/", ""));
    members.push_back(unix_zip_member("bin/tool", "#!/bin/sh\necho tool\n", 0100755));
    return members;
}

// What the usual unpacking makes of `archive`.
FileTree unpacked_usually(const std::string& archive) {
    const TempDir dir;
    write_file(dir.path() / "a.zip", archive);
    fs::create_directory(dir.path() / "out");
    unzip_archive((dir.path() / "a.zip").string(), (dir.path() / "out").string());
    return tree_below(dir.path() / "out");
}

struct Scene {
    TempDir dir;
    fs::path zip = dir.path() / "a.zip";
    fs::path out = dir.path() / "out";
    fs::path staging = out / "staging";

    explicit Scene(const std::string& archive) {
        write_file(zip, archive);
        fs::create_directory(out);
    }
    // Unpacked with what `early` holds; the staging folder is left out of the tree.
    FileTree unzip(EarlyMembers* early) {
        unzip_archive(zip.string(), out.string(), {{"staging", "staging is the staging folder"}},
                      {}, early);
        FileTree tree = tree_below(out);
        std::erase_if(tree.files, [](const auto& f) { return f.first.starts_with("staging/"); });
        tree.folders.erase("staging");
        return tree;
    }
    std::set<std::string> left_in_staging() const { return names_in(staging); }
};

TEST(EarlyUnpacking, WhatArrivedIsMovedIntoPlaceAndMatchesTheUsualUnpacking) {
    const std::string archive = zip_bytes(product_members());
    Scene scene(archive);
    EarlyUnpacking early(scene.staging.string());
    feed(early, archive);
    EarlyMembers& members = early.finish();

    EXPECT_EQ(scene.unzip(&members), unpacked_usually(archive));
    // Every file member was unpacked early and taken from there, none a second time.
    EXPECT_TRUE(scene.left_in_staging().empty());
    EXPECT_EQ(permissions_of(scene.out / "bin/tool") & fs::perms::owner_exec, fs::perms::owner_exec);
}

// The central directory is the authority: a member it lists with another CRC-32 than its local
// header is not taken from what was unpacked early, and fails as it always did.
TEST(EarlyUnpacking, AMemberTheCentralDirectoryDisagreesWithIsNotTaken) {
    std::string archive = zip_bytes({zip_member("a.txt", compressible_text(100)),
                                     zip_member("b.txt", compressible_text(200))});
    const std::size_t last_entry = archive.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(last_entry, std::string::npos);
    archive[last_entry + 16] ^= 0x01;  // b.txt's CRC-32 as the directory lists it
    Scene scene(archive);
    EarlyUnpacking early(scene.staging.string());
    feed(early, archive);
    EarlyMembers& members = early.finish();

    try {
        scene.unzip(&members);
        FAIL() << "unpacked an archive whose directory lists a wrong CRC-32";
    } catch (const UnzipError& error) {
        EXPECT_NE(std::string(error.what()).find("member b.txt: CRC-32"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(fs::exists(scene.out / "b.txt"));
}

// Two directory entries sharing one member's data: the early file serves one of them, the
// other is unpacked from the archive.
TEST(EarlyUnpacking, DataListedTwiceIsTakenOnce) {
    const std::string archive = with_first_entry_repeated(
        zip_bytes({zip_member("a.txt", compressible_text(100)), zip_member("b.txt", "bee")}));
    Scene scene(archive);
    EarlyUnpacking early(scene.staging.string());
    feed(early, archive);
    EarlyMembers& members = early.finish();
    EXPECT_EQ(scene.unzip(&members), unpacked_usually(archive));
}

// An installed file of the member's size may well be the member: such a member is left to
// the usual unpacking, which leaves a file that is the member in place rather than write it.
TEST(EarlyUnpacking, AMemberWhoseInstalledFileHasItsSizeIsLeftToTheUsualUnpacking) {
    const std::string archive = zip_bytes({zip_member("lib/same-size.txt", "new content"),
                                           zip_member("lib/grown.txt", "longer than before")});
    Scene scene(archive);
    const fs::path installation = scene.dir.path() / "installation";
    fs::create_directories(installation / "lib");
    write_file(installation / "lib/same-size.txt", "old content");
    write_file(installation / "lib/grown.txt", "short");
    EarlyUnpacking early(scene.staging.string(), installation.string());
    feed(early, archive);
    EarlyMembers& members = early.finish();

    EXPECT_EQ(scene.left_in_staging().size(), 1u) << "only lib/grown.txt is unpacked early";
    EXPECT_EQ(scene.unzip(&members), unpacked_usually(archive));
    EXPECT_TRUE(scene.left_in_staging().empty());
}

// A member the usual unpacking skips for its name, one the caller reserved or one that may
// not be written, is not unpacked early either: it would only cost time and room.
TEST(EarlyUnpacking, AMemberSkippedForItsNameIsNotUnpackedEarly) {
    const std::string archive = zip_bytes({zip_member("registration.inf", "a vendor's record"),
                                           zip_member("registration.inf/x", "below it"),
                                           zip_member("../escaped.txt", "outside"),
                                           zip_member("kept.txt", "kept")});
    Scene scene(archive);
    EarlyUnpacking early(scene.staging.string(), {}, {{"registration.inf", "the record"}});
    feed(early, archive);
    early.finish();

    EXPECT_EQ(scene.left_in_staging().size(), 1u) << "only kept.txt is unpacked early";
}

// Nothing to unpack early (empty members, a folder, a file the installation holds at its
// size): no staging folder appears, so the run needs no room for one.
TEST(EarlyUnpacking, AnArchiveWithNothingToUnpackEarlyMakesNoStagingFolder) {
    const std::string archive = zip_bytes({zip_member("empty.txt", ""), zip_member("docs/", ""),
                                           zip_member("lib/same-size.txt", "new content")});
    Scene scene(archive);
    const fs::path installation = scene.dir.path() / "installation";
    fs::create_directories(installation / "lib");
    write_file(installation / "lib/same-size.txt", "old content");
    EarlyUnpacking early(scene.staging.string(), installation.string());
    feed(early, archive);
    EarlyMembers& members = early.finish();

    EXPECT_FALSE(fs::exists(scene.staging));
    EXPECT_EQ(scene.unzip(&members), unpacked_usually(archive));
}

// A download that starts over sends the archive again from its first byte: what was unpacked
// before counts for nothing.
TEST(EarlyUnpacking, NothingCountsAfterTheDownloadStartsOver) {
    const std::string archive = zip_bytes(product_members());
    Scene scene(archive);
    EarlyUnpacking early(scene.staging.string());
    feed(early, archive, archive.size() / 2);
    early.restarted();
    feed(early, archive);
    EarlyMembers& members = early.finish();
    EXPECT_TRUE(members.empty());
    EXPECT_EQ(scene.unzip(&members), unpacked_usually(archive));
}

// A download that fails half way: the threads stop and the staging folder goes, whatever
// the threads were doing.
TEST(EarlyUnpacking, GoingAwayHalfWayStopsAndLeavesNothing) {
    const std::string archive = zip_bytes(product_members());
    const TempDir dir;
    const fs::path staging = dir.path() / "staging";
    for (const std::size_t cut : {std::size_t{100}, archive.size() / 3, archive.size() - 10}) {
        {
            EarlyUnpacking early(staging.string());
            feed(early, archive, cut);
        }
        EXPECT_FALSE(fs::exists(staging)) << "cut at " << cut;
    }
}

// The members are kept compactly (folders once, names in one text, a list sorted when first
// looked up): each must still hand out exactly the file it was added with, found by where its
// data starts whatever order the threads added them in, once, and only for the same bytes.
TEST(EarlyMembers, EachFileIsHandedOutOnceForExactlyItsData) {
    EarlyMembers members;
    const auto member = [](std::string file, std::uint32_t crc) {
        return EarlyMember{std::move(file), 10, 20, crc, 8};
    };
    members.add(300, member("/w/staging/member.c", 3));
    members.add(100, member("/w/staging/member.a", 1));
    members.add(200, member("/w/other\\member.b", 2));
    members.add(100, member("/w/staging/member.a2", 11));  // the same data again: this one counts
    const auto extent = [](std::uint64_t offset, std::uint32_t crc) {
        return ZipDataExtent{offset, 10, crc};
    };
    const auto info = [](std::uint32_t crc) {
        ZipMemberInfo listed;
        listed.size = 20;
        listed.compressed_size = 10;
        listed.method = 8;
        listed.crc = crc;
        return listed;
    };

    EXPECT_FALSE(members.has(extent(100, 1), info(1))) << "replaced by the later one";
    EXPECT_EQ(members.take(extent(300, 3), info(3)), "/w/staging/member.c");
    EXPECT_EQ(members.take(extent(100, 11), info(11)), "/w/staging/member.a2");
    EXPECT_FALSE(members.take(extent(200, 2), info(9))) << "listed with another CRC-32";
    EXPECT_TRUE(members.has(extent(200, 2), info(2)));
    EXPECT_EQ(members.take(extent(200, 2), info(2)), "/w/other\\member.b");
    EXPECT_FALSE(members.take(extent(200, 2), info(2))) << "handed out once";
    EXPECT_FALSE(members.has(extent(300, 3), info(3)));
    EXPECT_FALSE(members.take(extent(150, 1), info(1))) << "no data starts there";
    EXPECT_FALSE(members.empty());
    members.clear();
    EXPECT_TRUE(members.empty());
}

}  // namespace
