/*
 * Picks the name at compile time from the target's predefined macros; nothing is queried at run
 * time.
 */
#include "os_name.h"

#if defined(_WIN32)
std::string os_name() { return "Windows"; }
#elif defined(__linux__)
std::string os_name() { return "Linux"; }
#elif defined(__APPLE__)
std::string os_name() { return "Darwin"; }
#else
std::string os_name() { return "Unknown"; }
#endif
