#include "updater/files/copy_dir.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "updater/files/file_time.h"
#include "updater/platform/file_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t new_time = 1'700'000'000;

// An installed file and, in the folder merged over the installation, a second name of it
// that unpacking listed as left in place.
class MergeInPlace : public LogCapture {
protected:
    void SetUp() override {
        LogCapture::SetUp();
        fs::create_directory(src);
        fs::create_directory(dst);
        write_file(installed, "same bytes");
        fs::create_hard_link(installed, unpacked);
    }

    MergeOutcome merge() const {
        return merge_dir_contents(src.string(), dst.string(), PlaceFiles::move,
                                  FilesInPlace{{unpacked.string(), new_time}});
    }

    TempDir dir;
    const fs::path src = dir / "my_tmp";
    const fs::path dst = dir / "installation";
    const fs::path installed = dst / "app.txt";
    const fs::path unpacked = src / "app.txt";
};

TEST_F(MergeInPlace, TheInstalledFileStaysAndTakesTheNewTimeAndIsLoggedAsCopied) {
    const std::optional<FileIdentity> before = file_identity(installed.string());

    const MergeOutcome merged = merge();

    EXPECT_EQ(file_identity(installed.string()), before);
    EXPECT_EQ(read_file(installed), "same bytes");
    EXPECT_EQ(fs::last_write_time(installed), file_time_of(new_time));
    EXPECT_EQ(merged.placed.paths(), std::vector<std::string>{installed.string()});
    EXPECT_TRUE(merged.not_placed.empty());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Copying " + unpacked.string() + " to " + dst.string());
}

// Another file put in its place after unpacking compared it must not take the new time, nor
// stay: the unpacked name, still the compared file, is placed as any other file.
TEST_F(MergeInPlace, AnInstalledFileReplacedSinceIsReplacedByTheUnpackedOne) {
    fs::remove(installed);
    write_file(installed, "put here later");

    const MergeOutcome merged = merge();

    EXPECT_EQ(read_file(installed), "same bytes");
    EXPECT_NE(fs::last_write_time(installed), file_time_of(new_time));
    EXPECT_FALSE(fs::exists(unpacked)) << "moved into place";
    EXPECT_EQ(merged.placed.paths(), std::vector<std::string>{installed.string()});
}

}  // namespace
