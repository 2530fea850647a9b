#include "support/mounted_tmpfs.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

MountedTmpfs::MountedTmpfs(fs::path folder, const std::string& options)
    : folder_(std::move(folder)) {
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        fail("cannot mount a tmpfs (" + options + ") on " + folder_.string());
    }
}

MountedTmpfs::~MountedTmpfs() {
    // A process the test started may still hold a file open for a moment; the lazy form
    // then finishes the unmount once it lets go.
    if (::umount2(folder_.c_str(), 0) != 0) {
        ::umount2(folder_.c_str(), MNT_DETACH);
    }
}

void MountedTmpfs::remount(const std::string& options) {
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                options.c_str()) != 0) {
        fail("cannot remount " + folder_.string() + " with " + options);
    }
}

bool running_as_root() { return ::geteuid() == 0; }

std::uint64_t inodes_in_use(const fs::path& path) {
    struct statvfs facts {};
    if (::statvfs(path.c_str(), &facts) != 0) {
        fail("cannot read the file system facts of " + path.string());
    }
    return facts.f_files - facts.f_ffree;
}
