#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where an archive member may be written, below the folder it is unpacked into.
struct MemberPath {
    // The path relative to that folder, components joined by "/", never empty, never
    // holding "." or "..".
    std::string relative;
    // The member names a folder: its name ends with a separator, "." or "..".
    bool folder = false;
};

// Decides where the member called `name` goes. Both "/" and "\" separate components,
// whatever the system, since archives made on Windows use either. Empty and "." components
// are dropped and ".." steps back one component. Returns nothing for a member that must be
// skipped: an absolute name ("/x", "\x", "\\server\share"), a name starting with a drive
// letter ("C:/x", "C:x"), a name whose ".." would step above the folder, a name that
// comes down to the folder itself ("", "./", "a/.."), or a name with a component Windows
// cannot store (holding a control character or one of < > : " | ? *, ending with a dot or a
// blank, or a device name such as "CON" or "nul.txt"), on every system alike; `why`, when
// given, then says which rule skipped it.
std::optional<MemberPath> safe_member_path(std::string_view name, std::string* why = nullptr);
