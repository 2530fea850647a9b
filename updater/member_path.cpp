#include "member_path.h"

#include <vector>

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool starts_with_drive_letter(std::string_view name) {
    return name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto upper = [](char c) {
            return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        };
        if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

// The digits Windows also takes after COM and LPT: 0-9 and the superscripts one to three.
bool is_device_digit(std::string_view digit) {
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Windows reserves these names whatever follows the first dot, blanks before that dot ignored.
bool is_device_name(std::string_view component) {
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
        if (equals_ignoring_ascii_case(stem, device)) {
            return true;
        }
    }
    for (const std::string_view numbered : {"COM", "LPT"}) {
        if (stem.size() > 3 && equals_ignoring_ascii_case(stem.substr(0, 3), numbered) &&
            is_device_digit(stem.substr(3))) {
            return true;
        }
    }
    return false;
}

// A name Windows cannot store as given: it refuses some characters, takes a colon for the
// start of an alternate data stream (so "app.exe:x" would write into a stream of app.exe),
// drops a trailing dot or blank (so two members could meet in one file) and opens a device
// for a reserved name. One archive serves every system, so such a member is skipped on each.
bool windows_refuses(std::string_view component) {
    for (const char c : component) {
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
            return true;
        }
    }
    return component.ends_with('.') || component.ends_with(' ') || is_device_name(component);
}

}  // namespace

std::optional<MemberPath> safe_member_path(std::string_view name) {
    if (name.empty() || is_separator(name.front()) || starts_with_drive_letter(name)) {
        return std::nullopt;
    }
    std::vector<std::string_view> components;
    std::string_view last;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) {
            ++end;
        }
        const std::string_view component = name.substr(start, end - start);
        last = component;
        if (component == "..") {
            if (components.empty()) {
                return std::nullopt;
            }
            components.pop_back();
        } else if (!component.empty() && component != ".") {
            if (windows_refuses(component)) {
                return std::nullopt;
            }
            components.push_back(component);
        }
        start = end + 1;
    }
    if (components.empty()) {
        return std::nullopt;
    }
    MemberPath path;
    // "a/" and also "a/b/.." or "a/." name a folder, never a file.
    path.folder = last.empty() || last == "." || last == "..";
    for (const std::string_view component : components) {
        if (!path.relative.empty()) {
            path.relative += '/';
        }
        path.relative += component;
    }
    return path;
}
