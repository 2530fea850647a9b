#pragma once

#include <string>

// Creates one folder level. Throws std::filesystem::filesystem_error when the folder cannot
// be made, also when it exists already (callers log that and go on).
void create_folder(const std::string& path);
