/*
 * Rewrites the system's spelling of a path with forward slashes and builds from a folder the
 * prefix that entry names are appended to.
 */
#include "final_path.h"

#include <algorithm>

std::string final_path_text(std::string_view system_path) {
    std::string text;
    // Tested before the shorter "\\?\", which matches these paths too and would leave
    // "UNC/server/share/x".
    if (system_path.starts_with("\\\\?\\UNC\\")) {
        text = "\\\\" + std::string(system_path.substr(8));
    } else if (system_path.starts_with("\\\\?\\")) {
        text = system_path.substr(4);
    } else {
        text = system_path;
    }
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string entry_prefix_in(std::string_view folder) {
    std::string prefix(folder);
    if (!prefix.ends_with('/')) {
        prefix += '/';
    }
    return prefix;
}
