#pragma once

#include "member_path.h"
#include "reserved_names.h"
#include "zip_archive.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What unpacking does with each member of an archive, decided from the central directory
// before anything is written, so the outcome does not hang on which thread finishes first.
struct MemberPlan {
    std::uint64_t index = 0;
    ZipMemberInfo info;  // as the central directory lists it
    // Where the member goes; nothing when it is skipped, and `skipped_because` says why.
    std::optional<MemberPath> path;
    std::string skipped_because;
};

// Plans every member of `archive` in the archive's order. Skipped: a member whose name may
// not be written (see safe_member_path); one whose path starts with one of the `reserved`
// names (reserved_name_taken); a file member that a later member of the same path (compared
// as the file system compares names) replaces, as unzip tools do. Throws ZipError, and
// refuses the whole archive when any member is compressed with a method other than stored or
// deflate, so that nothing of an archive that cannot be unpacked whole is written.
std::vector<MemberPlan> plan_members(const ZipArchive& archive, const ReservedNames& reserved);

// The log line of a skipped member: "Skipping member <name>: <why>", control characters in
// the name shown as \xNN.
std::string skipped_member_line(const MemberPlan& plan);
