#pragma once

#include "member_path.h"
#include "updater/platform/file_name_match.h"

#include <string>
#include <vector>

// A name at the top of the folder an archive is laid over that the updater keeps for a file or
// folder of its own (its working folder, its record, its lock, the manifest it installs): a
// member there would replace it, so such a member is skipped.
struct ReservedName {
    std::string name;  // one path component
    std::string why;   // ends the skip line: "my_tmp is the working folder's name"
};
using ReservedNames = std::vector<ReservedName>;

// The reserved name the member's path starts with (as a folder, or as the member's own name),
// or null. With NameCase::ignored, as on Windows, names that differ only in letter case are
// one ("UPDATE.LOCK" takes "update.lock"); with NameCase::exact they must match byte for byte.
const ReservedName* reserved_name_taken(const MemberPath& path, const ReservedNames& reserved,
                                        NameCase names_compare);
