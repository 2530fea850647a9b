/*
 * Decides by comparing path text whether a folder may be written into. The disk is not consulted,
 * so a path with links still in it would be judged wrongly.
 */
#include "folder_bounds.h"

#include "updater/platform/file_name_match.h"

bool lies_within(std::string_view folder, std::string_view path) {
    const std::string folder_key = file_name_key(folder);
    const std::string path_key = file_name_key(path);
    if (path_key == folder_key) {
        return true;
    }
    // The closing slash keeps "/opt/app2" from counting as below "/opt/app"; the root "/" has its
    // slash already.
    const std::string below = folder_key.ends_with('/') ? folder_key : folder_key + "/";
    return path_key.starts_with(below);
}

std::optional<std::string> FolderBounds::refusal(const std::string& shown,
                                                 const std::string& resolved) const {
    if (!lies_within(installation_, resolved)) {
        return shown + " leads to " + resolved + ", outside the installation: nothing is copied into it";
    }
    if (lies_within(working_folder_, resolved)) {
        return shown + " leads to " + resolved +
               ", into the working folder, which goes when the update ends: nothing is copied into it";
    }
    return std::nullopt;
}
