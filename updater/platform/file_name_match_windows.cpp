#include "file_name_match.h"

#include "fs_path.h"

#include <string>
#include <windows.h>

NameCase file_name_case() { return NameCase::ignored; }

// CompareStringOrdinal ignoring case uses the system's own upper-case table, the one NTFS
// compares names with.
bool same_file_name(std::string_view a, std::string_view b) {
    const std::wstring wide_a = fs_path(std::string(a)).wstring();
    const std::wstring wide_b = fs_path(std::string(b)).wstring();
    return ::CompareStringOrdinal(wide_a.c_str(), static_cast<int>(wide_a.size()), wide_b.c_str(),
                                  static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

// The system's upper-case table is the one names are compared with (see above).
std::string file_name_key(std::string_view name) {
    std::wstring wide = fs_path(std::string(name)).wstring();
    if (!wide.empty()) {
        ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    }
    return utf8_text(std::filesystem::path(wide));
}
