/*
 * Decides, before anything is written, which members are unpacked and where. Each member is first
 * planned alone, from its method, its name and the reserved names; then a pass over all the plans
 * drops files that a later member replaces. A plan without a path is a skipped member, and its
 * reason ends up in the log line.
 */
#include "member_plan.h"

#include "compression_method.h"
#include "updater/files/file_names.h"
#include "updater/platform/file_name_match.h"

#include <unordered_map>

namespace {

// Checked for every member, skipped ones too: the rule is the archive's, not the member's.
void require_accepted_method(const ZipMemberInfo& info) {
    if (!is_accepted_method(info.method)) {
        throw ZipError("member " + printable_file_name(info.name) + " is compressed with " +
                       compression_method_name(info.method) +
                       "; only stored and deflate members are unpacked");
    }
}

MemberPlan plan_member(const ZipArchive& archive, std::uint64_t index,
                       const ReservedNames& reserved) {
    MemberPlan plan;
    plan.index = index;
    plan.info = archive.member(index);
    require_accepted_method(plan.info);
    plan.path = safe_member_path(plan.info.name, &plan.skipped_because);
    if (plan.path) {
        // Tested on the cleaned path, not the listed name, so "x/../update.lock" is matched as
        // "update.lock".
        const ReservedName* taken = reserved_name_taken(*plan.path, reserved, file_name_case());
        if (taken != nullptr) {
            plan.skipped_because = taken->why;
            plan.path.reset();
        }
    }
    return plan;
}

// Of two file members for one path, the later is kept: the earlier would be written and then
// replaced, by whichever of the two threads happened to finish last.
void skip_replaced_files(std::vector<MemberPlan>& plans) {
    std::unordered_map<std::string, std::size_t> last_file_at;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const std::optional<MemberPath>& path = plans[i].path;
        // A skipped member replaces nothing, and folder members may repeat, since making a folder
        // twice does no harm.
        if (!path || path->folder) {
            continue;
        }
        // On a repeated key try_emplace leaves the entry alone and returns it. For files 0, 2 and
        // 5 of one path, 2 drops 0, then 5 drops 2, and 5 stays.
        const auto [earlier, first] = last_file_at.try_emplace(file_name_key(path->relative), i);
        if (!first) {
            MemberPlan& replaced = plans[earlier->second];
            replaced.path.reset();
            replaced.skipped_because = "a later member of the same name replaces it";
            earlier->second = i;
        }
    }
}

}  // namespace

std::vector<MemberPlan> plan_members(const ZipArchive& archive, const ReservedNames& reserved) {
    std::vector<MemberPlan> plans;
    const std::uint64_t count = archive.member_count();
    plans.reserve(count);
    for (std::uint64_t index = 0; index < count; ++index) {
        plans.push_back(plan_member(archive, index, reserved));
    }
    skip_replaced_files(plans);
    return plans;
}

std::string skipped_member_line(const MemberPlan& plan) {
    return "Skipping member " + printable_file_name(plan.info.name) + ": " + plan.skipped_because;
}
