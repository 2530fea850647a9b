/*
 * Checks two decisions made from the path of the running executable and the name of the system:
 * whether the launch is refused because the executable is a Python interpreter, and which folders
 * and files an update run uses. Both are plain functions of two strings, so rules for Windows
 * paths can be tested on Linux and the other way round. Each has its own table and parameterized
 * test.
 */
#include "updater/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LaunchCase {
    std::string os;
    std::string executable;
    bool refused;
};

class LaunchCheck : public testing::TestWithParam<LaunchCase> {};

}  // namespace

TEST_P(LaunchCheck, RefusesOnlyAnInterpreter) {
    const LaunchCase& c = GetParam();
    // The message names system and path, as the parameters have no printer of their own.
    EXPECT_EQ(launch_refused(c.executable, c.os), c.refused) << c.os << " " << c.executable;
}

// The match is case-sensitive and depends on the system: a bare "python3" is refused on Linux but
// not on Darwin, where "python.exe" is. A folder called "python" does not count on Linux, since
// the name must run to the end of the path.
INSTANTIATE_TEST_SUITE_P(
    BothSystems, LaunchCheck,
    testing::Values(
        LaunchCase{"Linux", "/usr/bin/python3", true},
        LaunchCase{"Linux", "/usr/bin/python", true},
        LaunchCase{"Linux", "/usr/bin/python3_debug", true},
        // The point stops the word characters short of the end of the path.
        LaunchCase{"Linux", "/usr/bin/python3.10", false},
        // Word characters of every script count.
        LaunchCase{"Linux", "/opt/python\xc3\xa9", true},
        LaunchCase{"Linux", "/opt/python\xd9\xa3", true},
        LaunchCase{"Linux", "/opt/app/Update", false},
        LaunchCase{"Linux", "/opt/python/Update", false},
        LaunchCase{"Linux", "/opt/app/mypython3", false},
        // Not UTF-8: searched without failing.
        LaunchCase{"Linux", "/opt/\xff\xfe/Update", false},
        LaunchCase{"Linux", "/usr/bin/python\xff", false},
        LaunchCase{"Windows", "C:\\Python310\\python.exe", true},
        LaunchCase{"Windows", "C:\\tools\\python_exe_tools\\Update.exe", true},
        LaunchCase{"Windows", "C:\\Python310\\PYTHON.EXE", false},
        LaunchCase{"Windows", "C:\\App\\Update.exe", false},
        LaunchCase{"Windows", "C:\\App\\pythonw.exe", false},
        LaunchCase{"Darwin", "/usr/local/bin/python3", false},
        LaunchCase{"Darwin", "/Applications/python.exe", true}));

namespace {

// `installation` ends with a separator and `working` does not; the test adds the "/" where a field
// needs one.
struct PathCase {
    std::string os;
    std::string executable;
    std::string installation;
    std::string working;
};

class PathDerivation : public testing::TestWithParam<PathCase> {};

}  // namespace

TEST_P(PathDerivation, WorkingFolderLiesInTheExecutablesFolder) {
    const PathCase& c = GetParam();
    const RunPaths paths = derive_paths(c.executable, c.os);
    EXPECT_EQ(paths.process_2, c.installation);
    EXPECT_EQ(paths.destination_path, c.working + "/");
    EXPECT_EQ(paths.dest_folder, c.working);
    EXPECT_EQ(paths.dest_file, c.working + "/update_info.inf");
}

// For "/Update" the installation folder is "/" itself, and the working folder must be "/my_tmp"
// without a doubled slash. On Windows the separators can end up mixed, as in
// C:\App\my_tmp/update_info.inf.
INSTANTIATE_TEST_SUITE_P(
    BothSystems, PathDerivation,
    testing::Values(
        PathCase{"Linux", "/opt/app/Update", "/opt/app/", "/opt/app/my_tmp"},
        PathCase{"Linux", "/Update", "/", "/my_tmp"},
        // On Linux a backslash is an ordinary character of a file name.
        PathCase{"Linux", "/opt/app/Up\\date", "/opt/app/", "/opt/app/my_tmp"},
        PathCase{"Linux", "/opt/caf\xc3\xa9 app/Update v2", "/opt/caf\xc3\xa9 app/",
                 "/opt/caf\xc3\xa9 app/my_tmp"},
        // The executable's own separators stay; what is added uses "/".
        PathCase{"Windows", "C:\\App\\Update.exe", "C:\\App\\", "C:\\App\\my_tmp"},
        PathCase{"Windows", "C:/App/Update.exe", "C:/App/", "C:/App/my_tmp"},
        PathCase{"Windows", "\\\\server\\share\\App\\Update.exe", "\\\\server\\share\\App\\",
                 "\\\\server\\share\\App\\my_tmp"}));
