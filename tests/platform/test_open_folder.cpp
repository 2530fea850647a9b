#include "updater/platform/open_folder.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

TEST(OpenFolder, KeepsReachingTheFolderItOpenedWhenItsPathIsPointedElsewhere) {
    TempDir dir;
    fs::create_directories(dir / "lib");
    fs::create_directories(dir / "elsewhere");
    const OpenFolder folder((dir / "lib").string());
    EXPECT_EQ(folder.resolved_path(), fs::canonical(dir / "lib").generic_string());

    // Where the system allows it, the folder is moved away and a link to another put in its
    // place; where holding it open forbids that (Windows), the path stays its own.
    std::error_code move_refused;
    fs::rename(dir / "lib", dir / "moved", move_refused);
    const bool moved = !move_refused;
#ifdef _WIN32
    if (moved) {
        GTEST_SKIP() << "this system moved a folder held open without leave to (wine does; "
                        "Windows refuses, which is what the folder's paths rely on there)";
    }
#endif
    if (moved) {
        fs::create_directory_symlink(dir / "elsewhere", dir / "lib");
    }
    write_file(fs::path(folder.entry_path("x.txt")), "written");

    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "x.txt"));
    EXPECT_EQ(read_file((moved ? dir / "moved" : dir / "lib") / "x.txt"), "written");
    if (moved) {
        EXPECT_EQ(folder.resolved_path(), fs::canonical(dir / "moved").generic_string());
    }
}

TEST(OpenFolder, RefusesAFileAndNothing) {
    TempDir dir;
    write_file(dir / "file", "x");
    EXPECT_THROW(OpenFolder((dir / "file").string()), std::system_error);
    EXPECT_THROW(OpenFolder((dir / "missing").string()), std::system_error);
}
