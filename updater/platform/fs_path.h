#pragma once

#include <filesystem>
#include <string>

// The run keeps its paths as UTF-8 text. These convert at the file-system boundary, so
// non-ASCII names survive on Windows too, where a narrow string means the ANSI code page.
inline std::filesystem::path fs_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
