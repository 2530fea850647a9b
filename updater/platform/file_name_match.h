#pragma once

#include <string>
#include <string_view>

// How the file system compares names: byte for byte on Linux, without regard to case on
// Windows. For rules that are pure functions of it, so that both are tested on every system.
enum class NameCase { exact, ignored };
NameCase file_name_case();

// Whether two names (UTF-8, one path component each) name the same entry of a folder, as the
// file system compares them: byte for byte on Linux, without regard to case on Windows.
bool same_file_name(std::string_view a, std::string_view b);

// A key for `name` (UTF-8, one or more path components) under which every name that
// same_file_name takes for the same entry is equal: the name itself on Linux, its upper-case
// form on Windows.
std::string file_name_key(std::string_view name);
