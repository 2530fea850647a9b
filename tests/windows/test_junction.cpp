// Junctions: what any user who may write a folder of the installation can plant there, and
// what the merge must treat as the folder links they are: followed within the installation,
// never out of it.

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "updater/files/copy_dir.h"
#include "updater/platform/files.h"
#include "updater/platform/open_folder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <windows.h>
#include <winioctl.h>

namespace fs = std::filesystem;

namespace {

// The mount-point form of the reparse data (the system's headers keep it in the driver kit).
struct MountPointReparse {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
    wchar_t names[1];
};

// Makes `link` a junction to the folder `target`; the system's reason when it cannot.
std::string make_junction(const fs::path& link, const fs::path& target) {
    fs::create_directory(link);
    const HANDLE handle =
        ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return "cannot open " + link.string();
    }
    const std::wstring print = fs::absolute(target).wstring();
    const std::wstring substitute = L"\\??\\" + print;
    const std::size_t names_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(offsetof(MountPointReparse, names) + names_bytes);
    auto* data = reinterpret_cast<MountPointReparse*>(buffer.data());
    data->tag = IO_REPARSE_TAG_MOUNT_POINT;
    data->data_length = static_cast<WORD>(buffer.size() - offsetof(MountPointReparse, substitute_offset));
    data->substitute_offset = 0;
    data->substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    data->print_offset = static_cast<WORD>(data->substitute_length + sizeof(wchar_t));
    data->print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
    std::memcpy(data->names, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(reinterpret_cast<unsigned char*>(data->names) + data->print_offset, print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    const BOOL made = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned,
                                        nullptr);
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    return made ? std::string() : "the system makes no junction here (error " + std::to_string(error) + ")";
}

class Junctions : public LogCapture {
protected:
    void SetUp() override {
        LogCapture::SetUp();
        fs::create_directories(src / "plugins");
        fs::create_directories(dst);
        fs::create_directories(elsewhere);
        write_file(elsewhere / "x.txt", "someone else's file");
        write_file(src / "plugins" / "x.txt", "new");
    }

    TempDir dir;
    const fs::path src = dir / "my_tmp";
    const fs::path dst = dir / "installation";
    const fs::path elsewhere = dir / "elsewhere";
};

}  // namespace

TEST_F(Junctions, OneThatLeadsOutOfTheInstallationIsNotWrittenThrough) {
    if (const std::string why = make_junction(dst / "plugins", elsewhere); !why.empty()) {
        GTEST_SKIP() << why;
    }

    const MergeOutcome outcome = merge_dir_contents(src.string(), dst.string(), PlaceFiles::move);

    EXPECT_EQ(read_file(elsewhere / "x.txt"), "someone else's file");
    EXPECT_EQ(outcome.not_placed, std::vector<std::string>{dst.string() + "/plugins"});
}

TEST_F(Junctions, OneThatLeadsToAnotherFolderOfTheInstallationIsFollowed) {
    fs::create_directories(dst / "plugins64");
    if (const std::string why = make_junction(dst / "plugins", dst / "plugins64"); !why.empty()) {
        GTEST_SKIP() << why;
    }

    const MergeOutcome outcome = merge_dir_contents(src.string(), dst.string(), PlaceFiles::move);

    EXPECT_TRUE(outcome.not_placed.empty());
    EXPECT_EQ(read_file(dst / "plugins64" / "x.txt"), "new");
}

// The merge checks where a folder really lies once it is open, then writes into it by the
// paths the open folder gives. Holding the folder a junction leads to does not hold the
// junction: one replaced by a junction to an outside folder after the check must not take
// the writes there.
TEST_F(Junctions, OneReplacedAfterTheFolderItLedToWasOpenedTakesNoWriteOutOfIt) {
    fs::create_directories(dst / "plugins64");
    if (const std::string why = make_junction(dst / "plugins", dst / "plugins64"); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const OpenFolder folder((dst / "plugins").string());
    ASSERT_EQ(folder.resolved_path(), fs::canonical(dst / "plugins64").generic_string());
    ASSERT_TRUE(::RemoveDirectoryW((dst / "plugins").c_str()));  // the junction, not its folder
    ASSERT_EQ(make_junction(dst / "plugins", elsewhere), "");

    // Each way the merge writes into a folder: a file written (a copy's temporary file), a
    // file moved over another, a folder moved in whole.
    write_file(fs::path(folder.entry_path("written.txt")), "written");
    write_file(src / "moved.txt", "moved");
    ASSERT_TRUE(move_file_replacing((src / "moved.txt").string(), folder.entry_path("x.txt")));
    ASSERT_TRUE(move_folder_where_absent((src / "plugins").string(), folder.entry_path("whole")));

    EXPECT_EQ(read_file(elsewhere / "x.txt"), "someone else's file");
    EXPECT_FALSE(fs::exists(elsewhere / "written.txt"));
    EXPECT_FALSE(fs::exists(elsewhere / "whole"));
    EXPECT_EQ(read_file(dst / "plugins64" / "written.txt"), "written");
    EXPECT_EQ(read_file(dst / "plugins64" / "x.txt"), "moved");
    EXPECT_EQ(read_file(dst / "plugins64" / "whole" / "x.txt"), "new");
}

// What the test above rests on, and what wine can show (it makes no junctions): the entries
// are reached by where the folder really lies, with nothing of the path it was opened by.
TEST_F(Junctions, AFolderHeldOpenIsWrittenIntoByWhereItReallyLies) {
    fs::create_directories(dst / "plugins64");
    const OpenFolder folder((dst / "plugins" / ".." / "plugins64").string());

    EXPECT_EQ(folder.entry_path("x.txt"), folder.resolved_path() + "/x.txt");
    EXPECT_EQ(folder.resolved_path(), fs::canonical(dst / "plugins64").generic_string());
}
