// A file in the installation that another process holds: a file opened without write
// sharing, or the .exe of a running program. Windows refuses to write, replace or delete
// it (wine follows the same sharing rules); the updater then logs that one file, leaves it
// as it was, and installs the others.

#include "support/case_name.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/windows_files.h"
#include "updater/files/copy_dir.h"
#include "updater/files/file_copy.h"
#include "updater/platform/fs_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>
#include <windows.h>

namespace fs = std::filesystem;

namespace {

struct InUseCase {
    std::string name;
    std::string file;      // the held file's name in the installation
    bool running_program;  // held by being a running .exe, else opened sharing reading only
    // The errors Windows gives for a copy over it, a replacing move onto it, a delete.
    DWORD copy_error;
    DWORD move_error;
    DWORD delete_error;

    friend std::ostream& operator<<(std::ostream& out, const InUseCase& c) {
        return out << c.name;
    }
};

DWORD error_of(BOOL ok) { return ok ? 0 : ::GetLastError(); }

class FileInUse : public LogCapture, public testing::WithParamInterface<InUseCase> {
protected:
    void SetUp() override {
        LogCapture::SetUp();
        const InUseCase& c = GetParam();
        fs::create_directories(src / "docs");
        fs::create_directories(dst);
        write_file(src / c.file, "new version of the held file");
        write_file(src / "app.dat", "new data");
        write_file(src / "docs" / "readme.txt", "new readme");
        write_file(dst / "app.dat", "old data");
        if (c.running_program) {
            fs::copy_file(program_folder() / "hold_file.exe", held);
            holder = start_holding(held);
        } else {
            write_file(held, "old version of the held file");
            holder = start_holding(program_folder() / "hold_file.exe", held);
        }
        held_content = read_file(held);
    }

    // Files left in the installation besides the expected ones: temporary copies.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dst)) {
            const std::string name = utf8_text(entry.path().filename());
            if (name != GetParam().file && name != "app.dat" && name != "docs" &&
                name != "readme.txt") {
                names.push_back(name);
            }
        }
        return names;
    }

    TempDir dir;
    const fs::path src = dir / "my_tmp";
    const fs::path dst = dir / "installation";
    const fs::path held = dst / GetParam().file;
    std::unique_ptr<Process> holder;
    std::string held_content;
};

}  // namespace

TEST_P(FileInUse, WindowsRefusesToWriteReplaceOrDeleteIt) {
    const InUseCase& c = GetParam();
    const std::wstring target = held.wstring();
    EXPECT_EQ(error_of(::CopyFileW((src / c.file).c_str(), target.c_str(), FALSE)), c.copy_error);
    const fs::path beside = dst / "beside.tmp";
    write_file(beside, "x");
    EXPECT_EQ(error_of(::MoveFileExW(beside.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)),
              c.move_error);
    fs::remove(beside);
    EXPECT_EQ(error_of(::DeleteFileW(target.c_str())), c.delete_error);
    EXPECT_EQ(read_file(held), held_content);
}

TEST_P(FileInUse, ReplacingItFailsAndLeavesItAsItWas) {
    try {
        copy_file_replacing(utf8_text(src / GetParam().file), utf8_text(held));
        ADD_FAILURE() << "replaced a file in use";
    } catch (const std::system_error& failure) {
        EXPECT_EQ(failure.code().value(), static_cast<int>(GetParam().move_error))
            << failure.what();
    }
    EXPECT_EQ(read_file(held), held_content);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_P(FileInUse, TheMergeCopyLogsItAndInstallsTheRest) {
    const std::string file = GetParam().file;
    copy_dir_contents(utf8_text(src), utf8_text(dst));

    EXPECT_EQ(read_file(held), held_content);
    EXPECT_EQ(read_file(dst / "app.dat"), "new data");
    EXPECT_EQ(read_file(dst / "docs" / "readme.txt"), "new readme");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    const std::string copying = "Copying " + utf8_text(src) + "/" + file + " to " + utf8_text(dst);
    const auto at = std::find(lines.begin(), lines.end(), copying);
    ASSERT_NE(at, lines.end()) << testing::PrintToString(lines);
    ASSERT_NE(at + 1, lines.end());
    EXPECT_NE(at[1].find(file), std::string::npos) << "the next line reports the failure: " << at[1];
    EXPECT_EQ(at[1].rfind("Copying ", 0), std::string::npos) << at[1];
}

INSTANTIATE_TEST_SUITE_P(
    Holders, FileInUse,
    testing::Values(
        InUseCase{"opened_sharing_reading_only", "data.bin", false, ERROR_SHARING_VIOLATION,
                  ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION},
        InUseCase{"running_program", "Update.exe", true, ERROR_SHARING_VIOLATION,
                  ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED}), CaseName());
