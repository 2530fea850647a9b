#include "regular_file.h"

#include "fs_path.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <system_error>
#include <windows.h>

namespace {

// What the opened handle is, when it is no file on a disk.
std::string kind_of(HANDLE handle) {
    switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(handle, &info)) {
            return "something that cannot be asked what it is";
        }
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            return "a folder";
        }
        return {};
    }
    case FILE_TYPE_PIPE: return "a pipe";
    case FILE_TYPE_CHAR: return "a device";
    default: return "something else";
    }
}

}  // namespace

int open_regular_file(const std::string& path, std::string& failure) {
    // Opening never waits on Windows: a pipe without a free instance fails at once
    // (ERROR_PIPE_BUSY), and a folder fails to open as a file (EACCES). The handle's type then
    // tells a pipe or a device that did open.
    const int fd = ::_wopen(fs_path(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        failure = std::generic_category().message(errno);
        return -1;
    }
    const std::string kind = kind_of(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    if (!kind.empty()) {
        failure = kind + ", not a regular file";
        ::_close(fd);
        return -1;
    }
    return fd;
}

void close_regular_file(int descriptor) { ::_close(descriptor); }
