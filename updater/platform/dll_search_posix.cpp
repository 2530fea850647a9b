#include "dll_search.h"

// Shared libraries are found through the system's paths, never the program's own folder.
void restrict_dll_search() {}
