#pragma once

#include <string>

// The full path of the running program's executable, as UTF-8. Throws std::system_error.
std::string own_executable_path();
