#pragma once

#include <string_view>

// Whether two names (UTF-8, one path component each) name the same entry of a folder, as the
// file system compares them: byte for byte on Linux, without regard to case on Windows.
bool same_file_name(std::string_view a, std::string_view b);
