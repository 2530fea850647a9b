#pragma once

#include <string>

// Copies the file `from` to `to` with its content, permission bits and access and
// modification times, replacing a file at `to` in one step: the copy is written under a
// temporary name beside `to` and renamed over it, so `to` is always the old file or the
// whole new one. A failed copy leaves no temporary file. Links are followed.
// Throws std::filesystem::filesystem_error or std::system_error.
void copy_file_replacing(const std::string& from, const std::string& to);
