// The DLLs the program has Windows load when it starts are all on Windows' list of known
// DLLs, which always come from the system folder. The others are delay-loaded: they load on
// first use, after the program has restricted where DLLs come from, so a copy that an update
// placed in the program's own folder is never taken.

#include "support/windows_files.h"
#include "updater/platform/fs_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <windows.h>

namespace fs = std::filesystem;

namespace {

// Windows' known DLLs (the KnownDLLs key of Windows 10 and 11), in lower case.
const std::set<std::string> known_dlls = {
    "advapi32.dll", "clbcatq.dll",  "combase.dll",  "comdlg32.dll", "coml2.dll",
    "difxapi.dll",  "gdi32.dll",    "gdiplus.dll",  "imagehlp.dll", "imm32.dll",
    "kernel32.dll", "msctf.dll",    "msvcrt.dll",   "normaliz.dll", "nsi.dll",
    "ole32.dll",    "oleaut32.dll", "psapi.dll",    "rpcrt4.dll",   "sechost.dll",
    "setupapi.dll", "shcore.dll",   "shell32.dll",  "shlwapi.dll",  "user32.dll",
    "wldap32.dll",  "ws2_32.dll",   "ntdll.dll"};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The DLLs named in the program's import table, which Windows loads before the program runs.
// Read from the program mapped as an image: nothing of it runs. (Delay-loaded DLLs have a
// table of their own, which GNU ld does not list in the headers; their loading is seen
// working in the tests of the real program, whose TLS needs them.)
std::set<std::string> loaded_at_start(const fs::path& program) {
    const HMODULE mapped =
        ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (mapped == nullptr) {
        ADD_FAILURE() << "cannot map " << utf8_text(program) << ": error " << ::GetLastError();
        return {};
    }
    // The handle's low bits mark how it was mapped.
    const auto* base = reinterpret_cast<const BYTE*>(reinterpret_cast<ULONG_PTR>(mapped) &
                                                     ~static_cast<ULONG_PTR>(3));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& table = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::set<std::string> dlls;
    for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + table.VirtualAddress);
         table.VirtualAddress != 0 && entry->Name != 0; ++entry) {
        dlls.insert(lower(reinterpret_cast<const char*>(base + entry->Name)));
    }
    ::FreeLibrary(mapped);
    return dlls;
}

}  // namespace

TEST(ProgramImports, OnlyKnownDllsLoadAtStart) {
    const fs::path program = program_folder() / "Update_e2e.exe";
    if (!fs::exists(program)) {
        GTEST_SKIP() << "built without the windowed program";
    }
    const std::set<std::string> dlls = loaded_at_start(program);

    EXPECT_TRUE(dlls.contains("kernel32.dll")) << "the table was read";
    for (const std::string& dll : dlls) {
        EXPECT_TRUE(known_dlls.contains(dll)) << dll << " loads at start from a searched path";
    }
}
