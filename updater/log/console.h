#pragma once

#include <string_view>

// Console output shared by both threads. Each call writes its text and a line end in one
// write and flushes, so lines from different threads never interleave.
void console_line(std::string_view text);
void error_line(std::string_view text);
