/*
 * Asks Windows for the executable's path, retrying with a larger buffer until the whole path fits,
 * then converts it to UTF-8.
 */
#include "self_path.h"

#include "fs_path.h"

#include <string>
#include <system_error>
#include <windows.h>

std::string own_executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                    "cannot find the program's own path");
        }
        // A path cut short returns the full buffer size, so only a smaller length proves it
        // complete; otherwise 260 characters grow to 520, then 1040.
        if (length < buffer.size()) {
            buffer.resize(length);
            return utf8_text(std::filesystem::path(buffer));
        }
        buffer.resize(buffer.size() * 2);
    }
}
