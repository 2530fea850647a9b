#include "member_path.h"

#include "updater/files/file_names.h"

#include <string>
#include <utility>
#include <vector>

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool starts_with_drive_letter(std::string_view name) {
    return name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':';
}

}  // namespace

std::optional<MemberPath> safe_member_path(std::string_view name, std::string* why) {
    const auto skip = [why](std::string reason) -> std::optional<MemberPath> {
        if (why != nullptr) {
            *why = std::move(reason);
        }
        return std::nullopt;
    };
    if (name.empty()) {
        return skip("an empty name");
    }
    if (is_separator(name.front())) {
        return skip("an absolute path");
    }
    if (starts_with_drive_letter(name)) {
        return skip("it names a drive");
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
                return skip("its \"..\" leads out of the folder it is unpacked into");
            }
            components.pop_back();
        } else if (!component.empty() && component != ".") {
            // One archive serves every system, so a name Windows cannot store is skipped on
            // each: a colon would write into an alternate data stream of another file there,
            // a trailing dot or blank would let two members meet in one file.
            if (const auto reason = windows_refusal_reason(component)) {
                return skip(*reason);
            }
            components.push_back(component);
        }
        start = end + 1;
    }
    if (components.empty()) {
        return skip("it names the folder it is unpacked into");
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
