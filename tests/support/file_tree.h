#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

// What lies below a folder, by "/"-separated relative path. Links are never followed.
struct FileTree {
    std::map<std::string, std::string> files;  // regular files and their content
    std::set<std::string> folders;
    std::set<std::string> others;  // links and anything else

    friend bool operator==(const FileTree&, const FileTree&) = default;
};

FileTree tree_below(const std::filesystem::path& root);

// The names directly in a folder, as UTF-8.
std::set<std::string> names_in(const std::filesystem::path& folder);

// Whether a file name is one the updater gives its temporary files (".update-", random
// digits, ".part"), for the checks that none is left over. Deliberately loose: whatever looks
// like one counts.
bool is_temporary_file_name(const std::string& name);

// The permission bits of the file itself, not of a link's target.
std::filesystem::perms permissions_of(const std::filesystem::path& path);

// The bits a file created now in `folder` gets when nobody asks for others.
std::filesystem::perms new_file_permissions(const std::filesystem::path& folder);

#ifndef _WIN32
// Sets the process's umask for the object's life (tests run one at a time, so no other
// thread creates files meanwhile).
class ScopedUmask {
public:
    explicit ScopedUmask(unsigned bits);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    unsigned old_;
};
#endif
