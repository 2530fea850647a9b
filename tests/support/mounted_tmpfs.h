#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// A size-limited file system for a test: a tmpfs mounted on an existing empty folder, unmounted
// when the object goes away. Linux, and root only.
class MountedTmpfs {
public:
    // `options` are tmpfs mount options, such as "size=128m" or "size=64m,nr_inodes=40".
    // Throws std::runtime_error with the system's reason when the folder cannot be mounted.
    MountedTmpfs(std::filesystem::path folder, const std::string& options);
    ~MountedTmpfs();
    MountedTmpfs(const MountedTmpfs&) = delete;
    MountedTmpfs& operator=(const MountedTmpfs&) = delete;

    // Changes the limits in place; the files stay. Throws std::runtime_error.
    void remount(const std::string& options);

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

// Whether this process may mount file systems (it runs as root).
bool running_as_root();

// Inodes (files and folders) in use on the file system holding `path`.
std::uint64_t inodes_in_use(const std::filesystem::path& path);
