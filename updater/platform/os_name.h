#pragma once

#include <string>

// The operating system's name: "Linux", "Windows", or what else the system calls itself.
std::string os_name();
