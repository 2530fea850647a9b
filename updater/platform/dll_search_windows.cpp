/*
 * Limits the process's DLL search to the System32 folder and turns a refusal by Windows into an
 * exception.
 */
#include "dll_search.h"

#include <system_error>
#include <windows.h>

void restrict_dll_search() {
    if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "cannot restrict where DLLs are loaded from");
    }
}
