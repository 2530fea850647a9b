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
#include <fstream>
#include <set>
#include <string>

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
