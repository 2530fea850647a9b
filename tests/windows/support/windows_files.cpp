/*
 * Finds the helper programs, starts one that keeps a file in use, and reads a file's identity from
 * Windows. A holder keeps its file only while its process runs, so the caller must keep the
 * returned object.
 */
#include "support/windows_files.h"

#include "updater/platform/fs_path.h"
#include "updater/platform/self_path.h"

#include <stdexcept>
#include <windows.h>

namespace fs = std::filesystem;

fs::path program_folder() { return fs_path(own_executable_path()).parent_path(); }

std::unique_ptr<Process> start_holding(const fs::path& program, const fs::path& file) {
    std::vector<std::string> argv{utf8_text(program)};
    if (!file.empty()) {
        argv.push_back(utf8_text(file));
    }
    auto holder = std::make_unique<Process>(argv, program.parent_path());
    // hold_file prints "holding" only after its open succeeded, so a test that goes on from here
    // meets a file already in use.
    if (!holder->wait_for_output("holding", std::chrono::seconds(30))) {
        throw std::runtime_error("the helper does not hold " + utf8_text(file) + ": " +
                                 holder->err());
    }
    return holder;
}

unsigned long long file_index(const fs::path& path) {
    // Access 0 asks for no data and all sharing is granted, so a file that another process holds
    // can still be identified.
    const HANDLE file = ::CreateFileW(path.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot open " + utf8_text(path));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    if (!ok) {
        throw std::runtime_error("cannot read the file information of " + utf8_text(path));
    }
    // Widened before the shift, which a 32-bit value could not take: high 1 and low 5 give
    // 0x100000005.
    return (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}
