#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

// A source folder that a merge moving files can move in one step, because the destination
// lacks it altogether: what merging it file by file would log and place, gathered before the
// move so that the log and the outcome read the same either way.
class WholeFolder {
public:
    // Looks through `src`, whose destination the log names `shown`. Nothing when the folder
    // must be merged file by file after all: it is a link itself, below it stands a link (the
    // merge follows it, a move would install the link) or anything else but files and
    // folders (the merge skips it), a folder more than `levels_left` levels down (the merge
    // refuses it), or a folder that cannot be listed (the merge reports that). Every folder
    // found not movable that way (`src` and those on the way down to the cause) is added to
    // `not_movable`, so that the merge, going on file by file, does not look through the
    // same levels again for each of them.
    static std::optional<WholeFolder> look_through(const std::string& src, const std::string& shown,
                                                   std::size_t levels_left,
                                                   std::set<std::string>& not_movable);

    // Logs what the merge file by file would have logged, in its order, and adds the
    // destination of every file to `placed`.
    void report(std::vector<std::string>& placed) const;

private:
    WholeFolder() = default;

    bool look(const std::string& src, const std::string& shown, std::size_t levels_left,
              std::set<std::string>& not_movable);

    // A folder's listing, or one "Copying" line.
    using Line = std::variant<std::vector<std::string>, std::string>;
    std::vector<Line> lines_;
    std::vector<std::string> files_;
};
