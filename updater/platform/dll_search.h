#pragma once

// Makes every later DLL load of this process look in the system folder only. The updater
// overwrites its own folder, which Windows would otherwise search first, so a DLL placed
// there by an archive must never be loaded. Does nothing where there are no DLLs. Call it
// first thing in main(). Throws std::system_error.
void restrict_dll_search();
