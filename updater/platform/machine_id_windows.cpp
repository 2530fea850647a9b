#include "machine_id.h"

#include <windows.h>

#include <string>

std::optional<std::string> machine_id() {
    // Setup writes the value once per installation of Windows. A 32-bit program reads the
    // 64-bit view, where the value is, also on a 64-bit Windows.
    wchar_t guid[64]{};
    DWORD size = sizeof(guid);
    const LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid, &size);
    if (status != ERROR_SUCCESS || guid[0] == L'\0') {
        return std::nullopt;
    }
    // The GUID is ASCII: hexadecimal digits, hyphens and braces.
    std::string id;
    for (const wchar_t* c = guid; *c != L'\0'; ++c) {
        id += static_cast<char>(*c & 0x7F);
    }
    return id;
}
