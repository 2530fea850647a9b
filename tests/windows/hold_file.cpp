// Another program, for the tests: holds a file open until it is ended, as an editor or a
// running copy of the product would.
//
//   hold_file PATH [read|none]   opens PATH sharing reading only (read, the default) or
//                                nothing, prints "holding" and waits
//   hold_file                    only runs, so its own .exe is in use, and waits

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <shellapi.h>

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr) {
        return 2;
    }
    if (argc > 1) {
        const DWORD share = argc > 2 && std::wcscmp(argv[2], L"none") == 0 ? 0 : FILE_SHARE_READ;
        const HANDLE file = ::CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "cannot open the file: error %lu\n", ::GetLastError());
            return 1;
        }
    }
    std::puts("holding");
    std::fflush(stdout);
    ::Sleep(INFINITE);
    return 0;
}
