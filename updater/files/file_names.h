#pragma once

#include <optional>
#include <string>
#include <string_view>

// Whether a name from the manifest can be a file name in a folder. One manifest serves
// Linux and Windows, so Windows' rules hold on every system.

// Why `name` is not a plain name of a file in a folder (empty, ".", "..", a separator, a
// colon, NUL), or nothing when it is one. Such a name could lead outside the folder.
std::optional<std::string> not_plain_name_reason(std::string_view name);

// Why Windows cannot store a file named `name`, or nothing when it can: a device name
// (CON, PRN, AUX, NUL, COM0-9, LPT0-9, also with an extension: "nul.zip"), one of
// < > : " / \ | ? *, a control character, or a trailing dot or blank, which Windows drops.
std::optional<std::string> windows_refusal_reason(std::string_view name);

// `name` for a message, control characters shown as \xNN, so the message stays one readable
// line whatever the name holds; quoted_file_name puts it in double quotes.
std::string printable_file_name(std::string_view name);
std::string quoted_file_name(std::string_view name);
