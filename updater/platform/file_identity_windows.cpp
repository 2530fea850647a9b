/*
 * Opens the file or folder just long enough to ask for its volume serial number and file index,
 * which together form the identity.
 */
#include "file_identity.h"

#include "fs_path.h"

#include <windows.h>

std::optional<FileIdentity> file_identity(const std::string& path) {
    // Backup semantics open folders too; no access right is needed to read the identity.
    const HANDLE handle = ::CreateFileW(fs_path(path).c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL read = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    if (!read) {
        return std::nullopt;
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 0x100000002.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                            info.nFileIndexLow};
}
