/*
 * Reads and sets file times through a handle opened for that one call, converting between FILETIME
 * and the seconds and nanoseconds of FileTimes. split and join undo each other for times in whole
 * 100 ns steps, so times read from one file can be set unchanged on another.
 */
#include "file_times.h"

#include "fs_path.h"

#include <system_error>
#include <windows.h>

namespace {

// FILETIME counts 100 ns steps since 1601; the times here count from 1970.
constexpr long long epoch_difference_seconds = 11644473600LL;
constexpr long long ticks_per_second = 10000000LL;

// The remainder is taken from the count since 1601, so nanoseconds stay between 0 and 999999900
// for times before 1970 too. For example, 116444736010000005 ticks give 1 second and 500
// nanoseconds.
void split(const FILETIME& time, long long& seconds, long& nanoseconds) {
    const long long ticks = static_cast<long long>(
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    seconds = ticks / ticks_per_second - epoch_difference_seconds;
    nanoseconds = static_cast<long>((ticks % ticks_per_second) * 100);
}

// The division drops what a FILETIME cannot hold: 550 nanoseconds become 5 ticks, read back as
// 500.
FILETIME join(long long seconds, long nanoseconds) {
    const auto ticks = static_cast<unsigned long long>(
        (seconds + epoch_difference_seconds) * ticks_per_second + nanoseconds / 100);
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFULL), static_cast<DWORD>(ticks >> 32)};
}

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// Sharing reads, writes and deletion lets the open succeed beside other programs' handles that
// allow it. Without backup semantics it opens files, not folders.
HANDLE open_for_times(const std::string& path, DWORD access) {
    return ::CreateFileW(fs_path(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

FileTimes read_file_times(const std::string& path) {
    const HANDLE file = open_for_times(path, FILE_READ_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE) {
        fail("cannot read the times of " + path);
    }
    FILETIME accessed{};
    FILETIME modified{};
    // The null skips the creation time, which FileTimes does not carry.
    const BOOL ok = ::GetFileTime(file, nullptr, &accessed, &modified);
    ::CloseHandle(file);
    if (!ok) {
        fail("cannot read the times of " + path);
    }
    FileTimes times;
    split(accessed, times.access_seconds, times.accessed_nanoseconds);
    split(modified, times.modification_seconds, times.modified_nanoseconds);
    return times;
}

void set_file_times(const std::string& path, const FileTimes& times) {
    const HANDLE file = open_for_times(path, FILE_WRITE_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE) {
        fail("cannot set the times of " + path);
    }
    const FILETIME accessed = join(times.access_seconds, times.accessed_nanoseconds);
    const FILETIME modified = join(times.modification_seconds, times.modified_nanoseconds);
    // A null creation time leaves the file's own as it is.
    const BOOL ok = ::SetFileTime(file, nullptr, &accessed, &modified);
    ::CloseHandle(file);
    if (!ok) {
        fail("cannot set the times of " + path);
    }
}
