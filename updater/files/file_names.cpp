/*
 * Judges a name by its bytes alone, without looking at the disk, and words each refusal ready for
 * a message. The two checks stand apart: the Windows one accepts an empty name, which only the
 * plain-name check refuses, while both refuse "..", here for its trailing dot. Every refusal
 * quotes the name in its escaped form.
 */
#include "file_names.h"

#include "updater/text/ascii_text.h"

#include <optional>

namespace {

// The digits Windows also takes after COM and LPT: 0-9 and the superscripts one to three.
bool is_device_digit(std::string_view digit) {
    // A superscript takes two bytes in UTF-8, so the digit is compared as text, not as one char.
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Windows reserves the name before the first dot, blanks before that dot ignored.
bool is_device_name(std::string_view name) {
    // Without a dot, find gives npos and the whole name is the stem. "nul .tar.gz" gives "nul ",
    // then "nul" once the blank is cut.
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
        if (equal_ignoring_ascii_case(stem, device)) {
            return true;
        }
    }
    for (const std::string_view numbered : {"COM", "LPT"}) {
        // "COM" alone is no device, so something must follow the three letters; "com10" leaves
        // "10", which is no single digit, and passes.
        if (stem.size() > 3 && equal_ignoring_ascii_case(stem.substr(0, 3), numbered) &&
            is_device_digit(stem.substr(3))) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string printable_file_name(std::string_view name) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (const char c : name) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as a control
        // character. A line feed, 0x0A, comes out as \x0a.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            text += "\\x";
            text += hex[byte >> 4];
            text += hex[byte & 0xF];
        } else {
            text += c;
        }
    }
    return text;
}

std::string quoted_file_name(std::string_view name) {
    return "\"" + printable_file_name(name) + "\"";
}

std::optional<std::string> not_plain_name_reason(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return quoted_file_name(name) + " is not a plain file name";
    }
    // A colon makes "c:x" a path relative to another drive on Windows.
    if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
        return quoted_file_name(name) + " is not a plain file name: it holds a folder separator, a "
                              "colon or NUL";
    }
    return std::nullopt;
}

std::optional<std::string> windows_refusal_reason(std::string_view name) {
    const std::string cannot = "Windows cannot store a file named " + quoted_file_name(name);
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) {
            return cannot + ": it holds a control character";
        }
    }
    if (const auto at = name.find_first_of("<>:\"/\\|?*"); at != std::string_view::npos) {
        return cannot + ": it holds \"" + name[at] + "\"";
    }
    if (name.ends_with('.') || name.ends_with(' ')) {
        return cannot + ": it ends with a dot or a blank";
    }
    if (is_device_name(name)) {
        return cannot + ": it is a device name";
    }
    return std::nullopt;
}
