#include "open_folder.h"

#include "final_path.h"
#include "fs_path.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <windows.h>

namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::system_error last_error(const std::string& doing) {
    return std::system_error(static_cast<int>(::GetLastError()), std::system_category(), doing);
}

}  // namespace

// Held without FILE_SHARE_DELETE, the folder cannot be renamed or removed while it is open,
// nor can a folder above it that holds it. So the path where it really lies, every junction
// and link on the way resolved once it is open, keeps leading to it: entry_path goes by
// that path. The path it was opened by would not do, for a junction on it can be replaced by
// one that leads elsewhere: holding the folder a junction leads to does not hold the junction.
// Junctions and folder links are followed, as by any other open.
OpenFolder::OpenFolder(const std::string& path) {
    const HANDLE handle =
        ::CreateFileW(fs_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw last_error("cannot open the folder " + path);
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    try {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(handle, &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            throw std::system_error(std::make_error_code(std::errc::not_a_directory),
                                    "cannot open the folder " + path);
        }
        prefix_ = entry_prefix_in(resolved_path());
    } catch (...) {
        ::CloseHandle(handle);
        handle_ = -1;
        throw;
    }
}

OpenFolder::~OpenFolder() {
    if (handle_ != -1) {
        ::CloseHandle(handle_of(handle_));
    }
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : handle_(other.handle_), prefix_(std::move(other.prefix_)) {
    other.handle_ = -1;
}

std::string OpenFolder::resolved_path() const {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle_of(handle_), path.data(),
                                                         static_cast<DWORD>(path.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            throw last_error("cannot tell where an open folder lies");
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length);  // the size needed, terminator included
    }
    const std::u8string text = std::filesystem::path(path).u8string();
    return final_path_text(std::string(text.begin(), text.end()));
}

std::string OpenFolder::entry_path(const std::string& name) const { return prefix_ + name; }
