#include "folder_tree.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

private:
    int fd_;
};

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// O_NOFOLLOW: a link at `name` fails to open (ELOOP) instead of opening what it leads to, and
// O_DIRECTORY: a file there fails too (ENOTDIR).
int open_folder_itself(int at, const std::string& name) {
    return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool is_no_folder_of_its_own(int error) { return error == ELOOP || error == ENOTDIR; }

// The names in the open folder, listed through a descriptor of its own (the listing takes the
// descriptor it is given and moves its position).
std::vector<std::string> names_in(int folder, const std::string& shown) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        const int error = errno;
        if (listing >= 0) {
            ::close(listing);
        }
        fail(error, "cannot list " + shown);
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        fail(error, "cannot list " + shown);
    }
    return names;
}

void remove_entry_at(int parent, const std::string& name, const std::string& shown);

void remove_entries(int folder, const std::vector<std::string>& keep, const std::string& shown) {
    for (const std::string& name : names_in(folder, shown)) {
        if (std::find(keep.begin(), keep.end(), name) == keep.end()) {
            remove_entry_at(folder, name, shown + "/" + name);
        }
    }
}

// Removes the entry `name` of the open folder `parent`: anything but a folder of its own
// itself, a folder through a descriptor of its own with everything below it.
void remove_entry_at(int parent, const std::string& name, const std::string& shown) {
    // A folder swapped for a link or a file after unlinkat found a folder is met at the open,
    // and the next turn removes it itself; one that keeps changing is left with an error.
    for (int turn = 0; turn < 3; ++turn) {
        if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) {
            return;
        }
        if (errno != EISDIR) {
            fail(errno, "cannot remove " + shown);
        }
        const Descriptor folder(open_folder_itself(parent, name));
        if (!folder.is_open()) {
            if (errno == ENOENT) {
                return;
            }
            if (is_no_folder_of_its_own(errno)) {
                continue;
            }
            fail(errno, "cannot open the folder " + shown);
        }
        remove_entries(folder.get(), {}, shown);
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
            return;
        }
        fail(errno, "cannot remove " + shown);
    }
    fail(EBUSY, "cannot remove " + shown + ": it keeps changing");
}

}  // namespace

bool remove_folder_tree(const std::string& path) {
    const Descriptor folder(open_folder_itself(AT_FDCWD, path));
    if (!folder.is_open()) {
        if (errno == ENOENT || is_no_folder_of_its_own(errno)) {
            return false;
        }
        fail(errno, "cannot open the folder " + path);
    }
    remove_entries(folder.get(), {}, path);
    // rmdir never follows a link: one put at `path` meanwhile fails (ENOTDIR) and stays.
    if (::rmdir(path.c_str()) != 0) {
        fail(errno, "cannot remove " + path);
    }
    return true;
}

void remove_folder_entries_except(const std::string& path, const std::vector<std::string>& keep) {
    const Descriptor folder(open_folder_itself(AT_FDCWD, path));
    if (!folder.is_open()) {
        if (errno == ENOENT || is_no_folder_of_its_own(errno)) {
            fail(ENOTDIR, "not a folder of its own: " + path);
        }
        fail(errno, "cannot open the folder " + path);
    }
    remove_entries(folder.get(), keep, path);
}
