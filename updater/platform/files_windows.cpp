#include "files.h"

#include "fs_path.h"

#include <cerrno>
#include <cstdio>
#include <io.h>
#include <system_error>
#include <windows.h>

std::FILE* create_new_file(const std::string& path, unsigned /*permission_bits*/) {
    // "x": fail when the name exists (exclusive creation).
    return ::_wfopen(fs_path(path).c_str(), L"wbx");
}

void sync_file(std::FILE* file) {
    if (std::fflush(file) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot write to disk");
    }
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (!::FlushFileBuffers(handle)) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "cannot write to disk");
    }
}

// Windows writes a file's dirty pages out on its own within about a second; there is no
// call to start it for a range.
void start_writing_out(std::FILE*, std::uint64_t, std::uint64_t) {}

void replace_file(const std::string& from, const std::string& to) {
    if (!::MoveFileExW(fs_path(from).c_str(), fs_path(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "cannot replace " + to);
    }
}

std::optional<unsigned> process_umask() { return std::nullopt; }

bool move_file_replacing(const std::string& from, const std::string& to) {
    if (::MoveFileExW(fs_path(from).c_str(), fs_path(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_SAME_DEVICE) {
        return false;
    }
    throw std::system_error(static_cast<int>(error), std::system_category(), "cannot replace " + to);
}

bool move_folder_where_absent(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when anything stands at `to`, and
    // without MOVEFILE_COPY_ALLOWED when it would have to copy to another volume.
    return ::MoveFileExW(fs_path(from).c_str(), fs_path(to).c_str(), 0) != 0;
}

void flush_to_disk(const std::string& /*folder*/, const PathSequence& files) {
    // Windows flushes a file through a handle to it, so each written file is flushed once,
    // at the end, rather than while copying.
    files.for_each([](const std::string& path) {
        const HANDLE file = ::CreateFileW(fs_path(path).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return;  // replaced by someone else since; nothing of ours to flush
        }
        const BOOL ok = ::FlushFileBuffers(file);
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        if (!ok) {
            throw std::system_error(static_cast<int>(error), std::system_category(),
                                    "cannot write " + path + " to disk");
        }
    });
}

void write_out_file_system(const std::string& /*folder*/) {}

// GetFileAttributesW does not follow a link. A link to a folder, and a junction, carry both
// the folder and the reparse-point attribute.
EntryKind entry_kind(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(fs_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return EntryKind::none;
        }
        throw std::system_error(static_cast<int>(error), std::system_category(),
                                "cannot look at " + path);
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return folder && !link ? EntryKind::folder : EntryKind::other;
}

void remove_entry_itself(const std::string& path) {
    // A link to a folder or a junction is removed as a folder entry, which leaves its target.
    const std::wstring wide = fs_path(path).wstring();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    const bool folder_entry =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const BOOL removed =
        folder_entry ? ::RemoveDirectoryW(wide.c_str()) : ::DeleteFileW(wide.c_str());
    if (!removed) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "cannot remove " + path);
    }
}
