#include "file_lock.h"

#include "fs_path.h"

#include <system_error>
#include <windows.h>

struct FileLock::Held {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~Held() {
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);  // closing the handle releases the lock
        }
    }
};

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

}  // namespace

std::optional<FileLock> FileLock::try_take(const std::string& path) {
    auto held = std::make_unique<Held>();
    // Shared for reading and writing, so other programs (a backup, a virus scanner) may
    // still open it; the lock is what excludes. A reparse point (a link) is opened itself,
    // never what it points to.
    held->handle = ::CreateFileW(fs_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr);
    if (held->handle == INVALID_HANDLE_VALUE) {
        fail("cannot open " + path);
    }
    OVERLAPPED whole_file{};
    if (!::LockFileEx(held->handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &whole_file)) {
        if (::GetLastError() == ERROR_LOCK_VIOLATION) {
            return std::nullopt;
        }
        fail("cannot lock " + path);
    }
    return FileLock(std::move(held));
}

FileLock::FileLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;
