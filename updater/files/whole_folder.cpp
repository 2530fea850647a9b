#include "whole_folder.h"

#include "updater/log/log.h"
#include "updater/platform/fs_path.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::optional<WholeFolder> WholeFolder::look_through(const std::string& src, const std::string& shown,
                                                     std::size_t levels_left,
                                                     std::set<std::string>& not_movable) {
    std::error_code error;
    if (fs::symlink_status(fs_path(src), error).type() != fs::file_type::directory) {
        not_movable.insert(src);
        return std::nullopt;
    }
    WholeFolder folder;
    if (!folder.look(src, shown, levels_left, not_movable)) {
        return std::nullopt;
    }
    return folder;
}

bool WholeFolder::look(const std::string& src, const std::string& shown, std::size_t levels_left,
                       std::set<std::string>& not_movable) {
    std::vector<std::string> names;
    std::vector<fs::file_type> types;
    std::error_code error;
    for (fs::directory_iterator it(fs_path(src), error), end; !error && it != end; it.increment(error)) {
        names.push_back(utf8_text(it->path().filename()));
        // The type the listing gave, not where a link leads: no link is moved.
        types.push_back(it->symlink_status(error).type());
    }
    bool movable = !error;
    if (movable) {
        lines_.emplace_back(names);
    }
    for (std::size_t i = 0; movable && i < names.size(); ++i) {
        const std::string fname = src + "/" + names[i];
        if (types[i] == fs::file_type::regular) {
            lines_.emplace_back("Copying " + fname + " to " + shown);
            files_.push_back(shown + "/" + names[i]);
        } else {
            movable = types[i] == fs::file_type::directory && levels_left > 0 &&
                      look(fname, shown + "/" + names[i], levels_left - 1, not_movable);
        }
    }
    if (!movable) {
        not_movable.insert(src);
    }
    return movable;
}

void WholeFolder::report(std::vector<std::string>& placed) const {
    for (const Line& line : lines_) {
        std::visit([](const auto& text) { tPrint(text); }, line);
    }
    placed.insert(placed.end(), files_.begin(), files_.end());
}
