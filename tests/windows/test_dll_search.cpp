// The program restricts later DLL loads to the system folder before anything else, so a DLL
// that an update placed in its own folder is never loaded. A program of its own: the
// restriction holds for the rest of the process.

#include "updater/platform/dll_search.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

const wchar_t* const planted = L"updater_planted_probe.dll";  // built beside this test

}  // namespace

TEST(DllSearch, AfterTheRestrictionADllBesideTheProgramIsNotLoaded) {
    // It is there to be found: Windows searches the program's folder first by default.
    HMODULE found = ::LoadLibraryExW(planted, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    ASSERT_NE(found, nullptr) << "error " << ::GetLastError();
    ::FreeLibrary(found);

    restrict_dll_search();

    EXPECT_EQ(::LoadLibraryW(planted), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    HMODULE system_dll = ::LoadLibraryW(L"version.dll");
    EXPECT_NE(system_dll, nullptr) << "system DLLs still load";
    if (system_dll != nullptr) {
        ::FreeLibrary(system_dll);
    }
}
