/*
 * Joins text and line end in one buffer before writing, since two separate writes could let
 * another thread's line in between.
 */
#include "console.h"

#include <cstdio>
#include <string>

namespace {

void write_line(std::FILE* stream, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

void console_line(std::string_view text) { write_line(stdout, text); }

void error_line(std::string_view text) { write_line(stderr, text); }
