#pragma once

#include <string>
#include <vector>

// Creates one folder level. Throws std::filesystem::filesystem_error when the folder cannot
// be made, also when it exists already (callers log that and go on).
void create_folder(const std::string& path);

// Creates the folder when it does not exist; a folder already there is fine. Throws
// std::filesystem::filesystem_error.
void ensure_folder(const std::string& path);

// Removes everything in `folder` except the entries named in `keep`. Throws
// std::filesystem::filesystem_error.
void empty_folder_except(const std::string& folder, const std::vector<std::string>& keep);
