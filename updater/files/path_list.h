#pragma once

#include "updater/platform/files.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Paths of files, held compactly: a merge of 100,000 files keeps every placed file's path
// until the installation is flushed, and as strings of their own they would cost well over
// a hundred bytes each. Here each folder's path is kept once and the files' names one after
// another in a single text, eight bytes per file beside its name. The paths come out in the
// order they were added.
class PathList : public PathSequence {
public:
    // Adds the path `folder` + "/" + `name`. Files added one after another in the same folder
    // share that folder's path.
    void add(std::string_view folder, std::string_view name);
    // Adds every path of `other`, in its order.
    void append(const PathList& other);

    std::size_t size() const { return files_.size(); }
    bool empty() const { return files_.empty(); }

    void for_each(const std::function<void(const std::string& path)>& visit) const override;
    // Every path as a string of its own.
    std::vector<std::string> paths() const;

private:
    struct File {
        std::uint32_t folder;     // in folders_
        std::uint32_t name_size;  // its name follows the names before it in names_
    };

    std::vector<std::string> folders_;
    std::vector<File> files_;
    std::string names_;
};
