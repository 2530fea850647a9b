#pragma once

#include <string>
#include <string_view>

// Where an open file really lies, as Windows reports it (GetFinalPathNameByHandleW, UTF-8):
// "\\?\C:\x" and "\\?\UNC\server\share\x" become "C:/x" and "//server/share/x", the form
// the run writes paths in. Plain text, so the rule is tested on every system.
std::string final_path_text(std::string_view system_path);

// What goes before an entry's name to reach it in the folder that lies at `folder` (an
// absolute path as final_path_text gives it): the folder and one '/', which a drive's root
// ("C:/") has already.
std::string entry_prefix_in(std::string_view folder);
