// An installation folder whose path is not ASCII: the updater keeps paths as UTF-8 and meets
// Windows through its wide API, so every file operation of a run works there, libzip's too.

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "updater/files/copy_dir.h"
#include "updater/files/folders.h"
#include "updater/platform/file_times.h"
#include "updater/platform/fs_path.h"
#include "updater/record/json_docs.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

// Discarding drops changes not yet written, so a test that stops early writes no archive on its
// way out.
struct ZipClose {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ZipClose>;

// A failed open is recorded without ending the test and gives an empty pointer, so callers assert
// the result before using it.
Archive open_archive(const std::string& path, int flags) {
    int error = 0;
    Archive archive(zip_open(path.c_str(), flags, &error));
    if (!archive) {
        ADD_FAILURE() << "zip_open " << path << ": error " << error;
    }
    return archive;
}

class NonAsciiFolder : public LogCapture {
protected:
    void SetUp() override {
        LogCapture::SetUp();
        fs::create_directory(folder);
    }

    // The UTF-8 text of a path below the installation folder, as the run keeps it.
    std::string text(const std::string& relative) const { return installation + "/" + relative; }

    TempDir dir;
    // The name mixes two-byte (ë, Δ) and three-byte (日, 本) UTF-8 characters. It is joined with a
    // backslash while text() adds "/", so the tests' paths hold both separators. `dir`,
    // `installation` and `folder` are built from one another and must stay in this order.
    const std::string installation = utf8_text(dir.path()) + "\\Zoë Δ 日本";
    const fs::path folder = fs_path(installation);
};

}  // namespace

TEST_F(NonAsciiFolder, TheWorkingFolderIsCreatedAndAnExistingOneReported) {
    create_folder(text("my_tmp"));
    EXPECT_TRUE(fs::is_directory(folder / "my_tmp"));
    try {
        create_folder(text("my_tmp"));
        ADD_FAILURE() << "an existing folder is reported";
    } catch (const fs::filesystem_error& failure) {
        // The error has to name the folder in the same UTF-8 text the caller passed, not in a
        // converted form.
        EXPECT_EQ(utf8_text(failure.path1()), text("my_tmp"));
    }
}

TEST_F(NonAsciiFolder, TheRecordIsReadAndRewritten) {
    const std::string record = text("registration.inf");
    // The document says version 1 and the last argument is 2; reading back 2 shows that the
    // argument wins, while the owner passes through unchanged.
    write_record(record, Json::object({{"version", 1}, {"owner", "Zoë"}}), 2);
    EXPECT_TRUE(fs::is_regular_file(folder / "registration.inf"));

    const Json read = read_record(record);
    EXPECT_EQ(read["version"], 2);
    EXPECT_EQ(read["owner"], "Zoë");
}

TEST_F(NonAsciiFolder, TheMergeCopyPlacesFilesWithTheirNamesAndTimes) {
    // The source lies inside the folder it is copied into, so the merge works with both ends under
    // the non-ASCII path.
    const fs::path src = folder / "my_tmp";
    fs::create_directories(src / fs_path("日本"));
    write_file(src / fs_path("Δ.txt"), "delta");
    write_file(src / fs_path("日本") / fs_path("ë.txt"), "nested");
    FileTimes old_times;
    // Two different times, both long past: neither a mix-up of the two nor the time of the copy
    // itself could pass for them.
    old_times.modification_seconds = 1000000000;  // 2001
    old_times.access_seconds = 1100000000;
    // Set after the content is written, since writing would move the modification time again.
    set_file_times(utf8_text(src / fs_path("Δ.txt")), old_times);

    copy_dir_contents(text("my_tmp"), installation);

    // The times first: reading the file moves its access time.
    const FileTimes copied = read_file_times(utf8_text(folder / fs_path("Δ.txt")));
    EXPECT_EQ(copied.modification_seconds, old_times.modification_seconds);
    EXPECT_EQ(copied.access_seconds, old_times.access_seconds);
    EXPECT_EQ(read_file(folder / fs_path("Δ.txt")), "delta");
    EXPECT_EQ(read_file(folder / fs_path("日本") / fs_path("ë.txt")), "nested");

    fs::remove_all(fs_path(text("my_tmp")));
    EXPECT_FALSE(fs::exists(src));
}

TEST_F(NonAsciiFolder, LibzipWritesAndReadsAnArchiveThere) {
    const std::string path = text("app Δ.zip");
    const std::string content = "from the archive";
    {
        Archive archive = open_archive(path, ZIP_CREATE | ZIP_EXCL);
        ASSERT_TRUE(archive);
        // The final 0 leaves the buffer with the caller. libzip reads it only when the archive is
        // closed, so `content` must outlive this block's archive.
        zip_source_t* source = zip_source_buffer(archive.get(), content.data(), content.size(), 0);
        ASSERT_NE(source, nullptr);
        // On success the archive takes over the source; only after a failure is it still the
        // test's to free.
        if (zip_file_add(archive.get(), "日本/ë.txt", source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            FAIL() << zip_strerror(archive.get());
        }
        // This is where the file gets written. A failed close leaves the archive open, and the
        // pointer still discards it when the assertion returns.
        ASSERT_EQ(zip_close(archive.get()), 0) << zip_strerror(archive.get());
        // A successful close has already freed the archive, so the pointer must let go or it would
        // be freed twice.
        archive.release();  // closed
    }
    EXPECT_TRUE(fs::is_regular_file(fs_path(path)));

    Archive archive = open_archive(path, ZIP_RDONLY);
    ASSERT_TRUE(archive);
    const zip_int64_t index = zip_name_locate(archive.get(), "日本/ë.txt", ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    // Declared after `archive`, so the entry is closed before the archive it belongs to.
    std::unique_ptr<zip_file_t, ZipFileClose> entry(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
    ASSERT_TRUE(entry);
    std::string read(content.size(), '\0');
    EXPECT_EQ(zip_fread(entry.get(), read.data(), read.size()),
              static_cast<zip_int64_t>(content.size()));
    EXPECT_EQ(read, content);
}
