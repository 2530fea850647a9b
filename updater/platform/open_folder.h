#pragma once

#include <cstdint>
#include <string>

// A folder held open, so that what is checked about it and what is written into it are the
// same folder, even if someone swaps the path it was opened by for a link meanwhile.
class OpenFolder {
public:
    // Opens the folder `path` names, links followed. Throws std::system_error when nothing,
    // or no folder, is there.
    explicit OpenFolder(const std::string& path);
    ~OpenFolder();
    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&&) = delete;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    // Where the folder really lies: an absolute path (UTF-8, '/' between its components)
    // with every link resolved. Throws std::system_error.
    std::string resolved_path() const;

    // A path that reaches the entry `name` of this very folder for as long as it is held open,
    // whatever the path it was opened by leads to by then.
    std::string entry_path(const std::string& name) const;

    // What entry_path puts before the entry's name.
    const std::string& entry_prefix() const { return prefix_; }

private:
    // A descriptor on Linux, a HANDLE on Windows; -1 (also INVALID_HANDLE_VALUE) when none.
    std::intptr_t handle_ = -1;
    std::string prefix_;
};
