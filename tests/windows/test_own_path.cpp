// The paths of a real Windows run: the program's own path as Windows gives it (backslashes,
// any characters), the system's name, the launch check on that path and the folders derived
// from it, for a program copied into folders of various names.

#include "support/case_name.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/windows_files.h"
#include "updater/platform/fs_path.h"
#include "updater/platform/os_name.h"
#include "updater/platform/self_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <windows.h>

namespace fs = std::filesystem;

namespace {

// One placement of the probe program and the verdict expected from its launch check. Only the name
// is printed for a case, so a failure shows a short label.
struct OwnPathCase {
    std::string name;
    std::string folder;   // below a fresh temporary folder, UTF-8
    std::string program;  // the copy's file name, UTF-8
    bool refused;

    friend std::ostream& operator<<(std::ostream& out, const OwnPathCase& c) {
        return out << c.name;
    }
};

class OwnPath : public testing::TestWithParam<OwnPathCase> {};

}  // namespace

TEST(OwnPath, IsTheFullWindowsPathOfTheRunningProgram) {
    // 32768 characters hold the longest path Windows allows. The returned length leaves out the
    // terminating null, so resizing to it gives the bare path.
    std::wstring buffer(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), 32768);
    ASSERT_GT(length, 0U);
    buffer.resize(length);

    const std::string path = own_executable_path();
    EXPECT_EQ(fs_path(path), fs::path(buffer));
    // On Windows, fs::path treats both slashes as equal separators, so the comparison above would
    // also pass with forward slashes; the text needs its own check.
    EXPECT_EQ(path.find('/'), std::string::npos) << path;
    EXPECT_EQ(path.substr(1, 2), ":\\") << path;
    EXPECT_TRUE(path.ends_with("\\windows_tests.exe")) << path;
    EXPECT_EQ(os_name(), "Windows");
}

TEST_P(OwnPath, TheFirstStageFindsTheFolderThatHoldsTheProgram) {
    const OwnPathCase& c = GetParam();
    const TempDir dir;
    // Paths are compared as text below, so the separators must already be backslashes, as Windows
    // reports them.
    const fs::path folder = (dir.path() / fs_path(c.folder)).make_preferred();
    fs::create_directories(folder);
    const fs::path program = folder / fs_path(c.program);
    fs::copy_file(program_folder() / "own_path_probe.exe", program);

    const ProcessResult run = run_process({utf8_text(program)}, folder);

    ASSERT_EQ(run.status, 0) << run.err;
    // The folder ends in a backslash, while names below it are joined with a forward slash: for
    // C:\T\App the probe prints C:\T\App\, then C:\T\App\my_tmp/.
    const std::string process_2 = utf8_text(folder) + "\\";
    EXPECT_EQ(lines_of(run.out),
              (std::vector<std::string>{utf8_text(program), "Windows",
                                        c.refused ? "refused" : "accepted", process_2,
                                        process_2 + "my_tmp/",
                                        process_2 + "my_tmp/update_info.inf",
                                        process_2 + "my_tmp"}));
}

// The expected verdicts show that a folder name alone can cause a refusal, as python_exe_tools
// does for Update.exe, and that case matters: python.exe is refused, PYTHON.EXE accepted.
INSTANTIATE_TEST_SUITE_P(
    Folders, OwnPath,
    testing::Values(
        OwnPathCase{"plain", "App", "Update.exe", false},
        OwnPathCase{"non_ascii_folder", "Zoë Δ 日本", "Update.exe", false},
        OwnPathCase{"non_ascii_program_name", "App", "Zoë Δ 日本.exe", false},
        OwnPathCase{"nested_folder_with_blanks", "Program Files\\Product Name", "Update.exe",
                    false},
        OwnPathCase{"python_interpreter", "Python310", "python.exe", true},
        OwnPathCase{"python_exe_in_a_folder_name", "python_exe_tools", "Update.exe", true},
        OwnPathCase{"python_exe_in_capitals_is_not_refused", "App", "PYTHON.EXE", false}),
    CaseName());
