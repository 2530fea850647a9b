// update-index, the publisher's program that writes an archive's index.

#include "updater/archive/archive_index.h"

#include "archive/archive_index_check.h"

#include "support/file_tree.h"
#include "support/peak_memory.h"
#include "support/process.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(UpdateIndex, WritesTheIndexAndSummarisesItOnOneLine) {
    const TempDir dir;
    write_zip(dir / "update.zip", {zip_member("a.txt", compressible_text(100)),
                                   zip_member("b.txt", "b"), zip_member("c/", "")});
    const fs::path index = dir / "update.zip.index";

    const ProcessResult result =
        run_process({INDEX_TOOL, (dir / "update.zip").string(), index.string()}, dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    expect_index_describes(dir / "update.zip", index);
    EXPECT_EQ(result.out, index.string() + ": 3 members, " +
                              std::to_string(fs::file_size(index)) + " bytes, " +
                              result.out.substr(result.out.find(" bytes, ") + 8));
    EXPECT_NE(result.out.find(" % of the archive's " +
                              std::to_string(fs::file_size(dir / "update.zip")) + " bytes\n"),
              std::string::npos)
        << result.out;
}

TEST(UpdateIndex, RefusesAWrongCommandLineOrArchiveAndWritesNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // {dir} stands for the test's folder
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"no arguments", {}, 2, "usage: update-index ARCHIVE INDEX\n"},
        {"one argument", {"{dir}/update.zip"}, 2, "usage: update-index ARCHIVE INDEX\n"},
        {"not an archive", {"{dir}/notes.txt", "{dir}/notes.txt.index"}, 1,
         "update-index: {dir}/notes.txt: "},
        {"a missing archive", {"{dir}/missing.zip", "{dir}/missing.zip.index"}, 1,
         "update-index: {dir}/missing.zip: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const auto in_dir = [&dir](std::string text) {
            for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) {
                text.replace(at, 5, dir.str());
            }
            return text;
        };
        write_file(dir / "notes.txt", "not a zip\n");
        std::vector<std::string> argv = {INDEX_TOOL};
        for (const std::string& argument : c.arguments) {
            argv.push_back(in_dir(argument));
        }
        const ProcessResult result = run_process(argv, dir.path());
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(result.err.starts_with(in_dir(c.message))) << result.err;
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"notes.txt"}));
    }
}

// `count` empty stored members, and a stored member of `filler` random bytes when given.
void write_members(const fs::path& archive, int count, std::optional<std::size_t> filler) {
    std::vector<ZipMemberSpec> members;
    for (int i = 0; i < count; ++i) {
        members.push_back(zip_member("m" + std::to_string(1000 + i), ""));
    }
    if (filler) {
        members.push_back(zip_member("filler.bin", random_bytes(*filler)));
    }
    for (ZipMemberSpec& member : members) {
        member.stored = true;
    }
    write_zip(archive, members);
}

// The tool writes an index up to the limit for its archive, the one the updater reads with
// (archive_index.h: half the archive, at least 64 KiB), and one byte over exits 3 and leaves
// nothing. The filler's size moves the archive's size without changing its index's: an
// index of I bytes is at the limit for an archive of 2 I bytes.
TEST(UpdateIndex, WritesAnIndexUpToTheLimitForItsArchiveAndNothingOver) {
    struct Case {
        const char* name;
        int empty_members;
        // The filler makes the archive this many bytes more than twice the index.
        std::optional<std::int64_t> beyond_twice_the_index;
        int status;
    };
    const Case cases[] = {
        {"3 members: under the 64 KiB always allowed", 3, std::nullopt, 0},
        {"600 empty members, nothing else", 600, std::nullopt, 3},
        {"600 empty members in twice the index's size", 600, 0, 0},
        {"600 empty members in a byte less", 600, -1, 3},
        {"600 empty members in much more", 600, 1'000'000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const fs::path archive = dir / "update.zip";
        const fs::path index = dir / "update.zip.index";
        // The index: its header, a record for each member and the archive's bytes outside
        // the members' data, which the filler's size leaves as they are.
        const bool filled = c.beyond_twice_the_index.has_value();
        write_members(archive, c.empty_members,
                      filled ? std::optional<std::size_t>(0) : std::nullopt);
        const auto members = static_cast<std::uint64_t>(c.empty_members + (filled ? 1 : 0));
        const std::uint64_t outside_data = fs::file_size(archive);
        const std::uint64_t index_bytes = 60 + 52 * members + outside_data;
        if (filled) {
            const auto filler = static_cast<std::int64_t>(2 * index_bytes - outside_data) +
                                *c.beyond_twice_the_index;
            write_members(archive, c.empty_members, static_cast<std::size_t>(filler));
        }
        const std::set<std::string> before = names_in(dir.path());

        const ProcessResult result =
            run_process({INDEX_TOOL, archive.string(), index.string()}, dir.path());
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.status == 0) {
            EXPECT_EQ(fs::file_size(index), index_bytes);
            expect_index_describes(archive, index);
        } else {
            const std::string refusal = "update-index: " + archive.string() +
                                        ": its index would be " + std::to_string(index_bytes) +
                                        " bytes, more than the ";
            EXPECT_TRUE(result.err.starts_with(refusal)) << result.err;
            EXPECT_EQ(names_in(dir.path()), before) << "a file was left behind";
        }
    }
}

// An index over 16 MiB is not written however large the archive: here a stub of 17 MiB before
// the archive, which the index holds as literal bytes, and a member of 17 MiB.
TEST(UpdateIndex, AnIndexOver16MiBIsNotWrittenAndNothingIsLeft) {
    const TempDir dir;
    const std::string command =
        "head -c 17825792 /dev/zero > stub && head -c 17825792 /dev/zero > filler.bin && "
        "zip -q -0 plain.zip filler.bin && cat stub plain.zip > update.zip && "
        "zip -q -A update.zip && rm stub filler.bin plain.zip";
    const ProcessResult made = run_process({"/bin/sh", "-c", command}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    write_file(dir / "update.zip.index", "the index published before");

    const ProcessResult result = run_process(
        {INDEX_TOOL, (dir / "update.zip").string(), (dir / "update.zip.index").string()},
        dir.path());
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_NE(result.err.find("bytes, more than the 16777216 bytes allowed for an archive of "),
              std::string::npos)
        << result.err;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"update.zip", "update.zip.index"}));
    EXPECT_EQ(read_file(dir / "update.zip.index"), "the index published before");
}

// The tool's peak resident memory, in KiB, indexing an archive of one stored file of `mib`
// MiB of bytes that do not compress.
long index_peak_kib(const TempDir& dir, int mib) {
    const std::string name = "data" + std::to_string(mib);
    {
        std::ofstream data(dir / (name + ".bin"), std::ios::binary);
        const std::string piece = random_bytes(1 << 20);
        for (int i = 0; i < mib; ++i) {
            data << piece;
        }
    }
    const ProcessResult zipped = run_process(
        {"/usr/bin/env", "zip", "-q", "-0", name + ".zip", name + ".bin"}, dir.path());
    EXPECT_EQ(zipped.status, 0) << zipped.err;
    fs::remove(dir / (name + ".bin"));

    const ProcessResult result = run_process(
        with_peak_memory_report({INDEX_TOOL, (dir / (name + ".zip")).string(),
                                 (dir / (name + ".zip.index")).string()}),
        dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    const ArchiveIndex index = read_archive_index((dir / (name + ".zip.index")).string());
    EXPECT_EQ(index.members.size(), 1u);
    EXPECT_EQ(index.members.at(0).size, static_cast<std::uint64_t>(mib) << 20);
    return reported_peak_memory_kib(result.err).value_or(-1);
}

// The archive is streamed: a 64 MiB archive costs no more memory than a 1 MiB one. Compared
// with each other rather than with a fixed figure, so a sanitizer's own memory does not count.
TEST(UpdateIndex, MemoryStaysFlatInTheArchivesSize) {
    const TempDir dir;
    const long small = index_peak_kib(dir, 1);
    const long large = index_peak_kib(dir, 64);
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    EXPECT_LT(large - small, 16 * 1024) << "KiB more at the peak for 64 MiB than for 1 MiB";
}

}  // namespace
