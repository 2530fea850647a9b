/*
 * Compares a path's first component with the reserved names in order and returns the first match.
 */
#include "reserved_names.h"

#include "updater/text/caseless.h"

#include <string_view>

const ReservedName* reserved_name_taken(const MemberPath& path, const ReservedNames& reserved,
                                        NameCase names_compare) {
    const std::string_view relative = path.relative;
    // Without a "/", find gives npos and substr takes the whole path, so a top-level file is
    // compared too.
    const std::string_view first = relative.substr(0, relative.find('/'));
    for (const ReservedName& name : reserved) {
        const bool same = names_compare == NameCase::ignored ? equal_ignoring_case(first, name.name)
                                                             : first == name.name;
        if (same) {
            return &name;
        }
    }
    return nullptr;
}
