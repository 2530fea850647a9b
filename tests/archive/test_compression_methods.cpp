/*
 * Checks which ZIP compression methods the unpacker accepts, and that a method it does not accept
 * refuses the archive as a whole. Each parameter gives a method number and, for a refusal, the
 * name the message must use. The test builds an archive of an ordinary member followed by one with
 * that method, unpacks it into an empty folder, and compares both the error text and the files
 * found there. An accepted method must leave no error and both files.
 */
#include "updater/archive/unzip.h"

#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "updater/platform/fs_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct MethodCase {
    std::string test_name;
    std::uint16_t method;
    // The name the refusal gives the method; nothing when the member unpacks.
    std::optional<std::string> refused_as;
};

// GoogleTest prints a failing case's parameter with this, giving its name rather than its raw
// bytes.
std::ostream& operator<<(std::ostream& out, const MethodCase& c) { return out << c.test_name; }

class CompressionMethods : public testing::TestWithParam<MethodCase> {};

// The accepted member comes first, so an unpacker that refused only when it reached the
// other would have written it already.
TEST_P(CompressionMethods, OnlyStoredAndDeflateUnpackAndAnyOtherRefusesTheWholeArchive) {
    const MethodCase& c = GetParam();
    const TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directory(out);
    ZipMemberSpec member = zip_member("sub/data.bin", compressible_text(300));
    member.method = c.method;
    write_zip(dir / "archive.zip", {zip_member("first.txt", "first"), member});

    // Stays empty when nothing is thrown, so one string serves both outcomes below.
    std::string failure;
    try {
        unzip_archive(utf8_text(dir / "archive.zip"), utf8_text(out));
    } catch (const UnzipError& error) {
        failure = error.what();
    }

    const FileTree tree = tree_below(out);
    if (c.refused_as) {
        EXPECT_PRED_FORMAT2(testing::IsSubstring,
                            "member sub/data.bin is compressed with " + *c.refused_as +
                                "; only stored and deflate members are unpacked",
                            failure);
        // The message must also name the archive, since the member's name alone does not say which
        // file was refused.
        EXPECT_PRED_FORMAT2(testing::IsSubstring, utf8_text(dir / "archive.zip"), failure);
        EXPECT_TRUE(tree.files.empty()) << "nothing of a refused archive is written";
        EXPECT_TRUE(tree.folders.empty());
    } else {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(tree.files, (std::map<std::string, std::string>{
                                  {"first.txt", "first"}, {"sub/data.bin", compressible_text(300)}}));
    }
}

// The last case has a number the unpacker has no name for, which must be reported as the number
// itself. GoogleTest allows letters, digits and underscores in these test names.
INSTANTIATE_TEST_SUITE_P(
    Methods, CompressionMethods,
    testing::Values(MethodCase{"stored", 0, std::nullopt},
                    MethodCase{"deflate", 8, std::nullopt},
                    MethodCase{"implode", 6, "implode"},
                    MethodCase{"deflate64", 9, "Deflate64"},
                    MethodCase{"bzip2", 12, "bzip2"},
                    MethodCase{"lzma", 14, "LZMA"},
                    MethodCase{"zstandard", 93, "Zstandard"},
                    MethodCase{"xz", 95, "xz"},
                    MethodCase{"ppmd", 98, "PPMd"},
                    MethodCase{"unnamed_number", 77, "method 77"}),
    [](const testing::TestParamInfo<MethodCase>& test) { return test.param.test_name; });

}  // namespace
