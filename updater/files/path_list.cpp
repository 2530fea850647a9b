/*
 * Stores paths as folder numbers and name lengths, and rebuilds them by walking the joined names
 * from the start, so a single path cannot be reached directly.
 */
#include "path_list.h"

void PathList::add(std::string_view folder, std::string_view name) {
    // Only the last folder is compared: adding in A, B, then A stores A twice, which costs space
    // but changes no path.
    if (folders_.empty() || folders_.back() != folder) {
        folders_.emplace_back(folder);
    }
    files_.push_back(File{static_cast<std::uint32_t>(folders_.size() - 1),
                          static_cast<std::uint32_t>(name.size())});
    names_.append(name);
}

void PathList::append(const PathList& other) {
    const std::string_view names = other.names_;
    std::size_t name_begin = 0;
    for (const File& file : other.files_) {
        add(other.folders_[file.folder], names.substr(name_begin, file.name_size));
        name_begin += file.name_size;
    }
}

void PathList::for_each(const std::function<void(const std::string& path)>& visit) const {
    std::size_t name_begin = 0;
    // One string is reused for every visit, so a visitor that keeps a path must copy it.
    std::string path;
    for (const File& file : files_) {
        const std::string& folder = folders_[file.folder];
        path.assign(folder);
        path += '/';
        path.append(names_, name_begin, file.name_size);
        name_begin += file.name_size;
        visit(path);
    }
}

std::vector<std::string> PathList::paths() const {
    std::vector<std::string> all;
    all.reserve(files_.size());
    for_each([&all](const std::string& path) { all.push_back(path); });
    return all;
}
