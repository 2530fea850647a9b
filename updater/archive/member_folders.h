#pragma once

#include <string>
#include <unordered_set>

// Makes the folders unpacked members go into, below one root folder. Threads each use their
// own object on the same root: a folder another thread made first counts as made. A name in
// the way that is not a real folder (a file, or a link, even one to a folder) is an error,
// so nothing is ever written through a link.
class MemberFolders {
public:
    // `root` is UTF-8 and exists.
    explicit MemberFolders(std::string root);

    // Makes root + "/" + `relative` and every folder between. `relative` is "/"-separated,
    // without "." or ".." components (a MemberPath). Throws std::filesystem::filesystem_error.
    void make(const std::string& relative);

private:
    void make_one(const std::string& relative);

    std::string root_;
    // Folders known to exist, by relative path, to spare the file system the same questions.
    std::unordered_set<std::string> made_;
};
