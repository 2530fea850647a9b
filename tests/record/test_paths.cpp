/*
 * Checks two rules that work on the executable's path: launch_refused tells whether the program
 * may run from it, and derive_paths finds the folders and the manifest's place. Both take the
 * system's name as an argument, so the paths of every system in the tables are tested on whichever
 * one runs the tests. Each rule has a table of cases and one parameterised test that runs once for
 * each row.
 */
#include "updater/record/paths.h"

#include "support/case_name.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct LaunchCase {
    std::string name;
    std::string os;
    std::string executable;
    bool refused;
};

// GoogleTest prints a parameter with this operator, so a failure shows the case's name and not the
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const LaunchCase& c) { return out << c.name; }

class LaunchCheck : public testing::TestWithParam<LaunchCase> {};

}  // namespace

TEST_P(LaunchCheck, RefusesOnlyAnInterpreter) {
    const LaunchCase& c = GetParam();
    EXPECT_EQ(launch_refused(c.executable, c.os), c.refused) << c.os << " " << c.executable;
}

// On Linux the last part of the path must start with "python" and go on in word characters to its
// end. On Windows the case counts and the match may lie anywhere in the path, with any character
// in the place of the point: "python_exe_tools" is refused, and "pythonw.exe" is not. The Darwin
// rows follow the Windows rule.
INSTANTIATE_TEST_SUITE_P(
    BothSystems, LaunchCheck,
    testing::Values(
        LaunchCase{"linux_python3", "Linux", "/usr/bin/python3", true},
        LaunchCase{"linux_python", "Linux", "/usr/bin/python", true},
        LaunchCase{"linux_python3_debug", "Linux", "/usr/bin/python3_debug", true},
        // The point stops the word characters short of the end of the path.
        LaunchCase{"linux_point_ends_the_word", "Linux", "/usr/bin/python3.10", false},
        // Word characters of every script count.
        LaunchCase{"linux_accented_letter", "Linux", "/opt/python\xc3\xa9", true},
        LaunchCase{"linux_arabic_digit", "Linux", "/opt/python\xd9\xa3", true},
        LaunchCase{"linux_program", "Linux", "/opt/app/Update", false},
        LaunchCase{"linux_python_folder", "Linux", "/opt/python/Update", false},
        LaunchCase{"linux_prefix_before_python", "Linux", "/opt/app/mypython3", false},
        // Not UTF-8: searched without failing.
        LaunchCase{"linux_not_utf8_folder", "Linux", "/opt/\xff\xfe/Update", false},
        LaunchCase{"linux_not_utf8_after_python", "Linux", "/usr/bin/python\xff", false},
        LaunchCase{"windows_python", "Windows", "C:\\Python310\\python.exe", true},
        LaunchCase{"windows_python_exe_in_a_folder_name", "Windows",
                   "C:\\tools\\python_exe_tools\\Update.exe", true},
        LaunchCase{"windows_upper_case", "Windows", "C:\\Python310\\PYTHON.EXE", false},
        LaunchCase{"windows_program", "Windows", "C:\\App\\Update.exe", false},
        LaunchCase{"windows_pythonw", "Windows", "C:\\App\\pythonw.exe", false},
        LaunchCase{"darwin_python3", "Darwin", "/usr/local/bin/python3", false},
        LaunchCase{"darwin_python_exe", "Darwin", "/Applications/python.exe", true}), CaseName());

namespace {

// `installation` ends with a separator and `working` does not; the test adds the "/" where one is
// expected.
struct PathCase {
    std::string name;
    std::string os;
    std::string executable;
    std::string installation;
    std::string working;
};

std::ostream& operator<<(std::ostream& out, const PathCase& c) { return out << c.name; }

class PathDerivation : public testing::TestWithParam<PathCase> {};

}  // namespace

TEST_P(PathDerivation, WorkingFolderLiesInTheExecutablesFolder) {
    const PathCase& c = GetParam();
    // Everything is cut from the executable's path at its last separator: /opt/app/Update gives
    // /opt/app/ for process_2 and /opt/app/my_tmp for dest_folder.
    const RunPaths paths = derive_paths(c.executable, c.os);
    EXPECT_EQ(paths.process_2, c.installation);
    EXPECT_EQ(paths.destination_path, c.working + "/");
    EXPECT_EQ(paths.dest_folder, c.working);
    EXPECT_EQ(paths.dest_file, c.working + "/update_info.inf");
}

// An executable in the root folder must give "/" and "/my_tmp", without a doubled slash. The
// Windows rows are split at either kind of slash, and a network share keeps its two leading
// backslashes.
INSTANTIATE_TEST_SUITE_P(
    BothSystems, PathDerivation,
    testing::Values(
        PathCase{"linux", "Linux", "/opt/app/Update", "/opt/app/", "/opt/app/my_tmp"},
        PathCase{"linux_root", "Linux", "/Update", "/", "/my_tmp"},
        // On Linux a backslash is an ordinary character of a file name.
        PathCase{"linux_backslash_is_a_character", "Linux", "/opt/app/Up\\date", "/opt/app/",
                 "/opt/app/my_tmp"},
        PathCase{"linux_non_ascii_and_blanks", "Linux", "/opt/caf\xc3\xa9 app/Update v2",
                 "/opt/caf\xc3\xa9 app/", "/opt/caf\xc3\xa9 app/my_tmp"},
        // The executable's own separators stay; what is added uses "/".
        PathCase{"windows_backslashes", "Windows", "C:\\App\\Update.exe", "C:\\App\\",
                 "C:\\App\\my_tmp"},
        PathCase{"windows_slashes", "Windows", "C:/App/Update.exe", "C:/App/", "C:/App/my_tmp"},
        PathCase{"windows_network_share", "Windows", "\\\\server\\share\\App\\Update.exe",
                 "\\\\server\\share\\App\\", "\\\\server\\share\\App\\my_tmp"}), CaseName());
