#include "folder_tree.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        close();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }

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

struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

FolderIdentity identity_of(int folder, const std::string& shown) {
    struct stat status {};
    if (::fstat(folder, &status) != 0) {
        fail(errno, "cannot look at " + shown);
    }
    return {status.st_dev, status.st_ino};
}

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

void remove_entry_at(Descriptor& parent, const std::string& name, const std::string& shown);

// `folder` may come back as another descriptor of the same folder (see remove_entry_at).
void remove_entries(Descriptor& folder, const std::vector<std::string>& keep,
                    const std::string& shown) {
    for (const std::string& name : names_in(folder.get(), shown)) {
        if (std::find(keep.begin(), keep.end(), name) == keep.end()) {
            remove_entry_at(folder, name, shown + "/" + name);
        }
    }
}

// Removes the entry `name` of the open folder `parent`: anything but a folder of its own
// itself, a folder through a descriptor of its own with everything below it. Only the folder
// being emptied and the one above it are held open, whatever the depth: `parent` is closed
// while a folder below it is emptied, then opened again as that folder's "..", and taken
// only when it is the very folder it was.
void remove_entry_at(Descriptor& parent, const std::string& name, const std::string& shown) {
    // A folder swapped for a link or a file after unlinkat found a folder is met at the open,
    // and the next turn removes it itself; one that keeps changing is left with an error.
    for (int turn = 0; turn < 3; ++turn) {
        if (::unlinkat(parent.get(), name.c_str(), 0) == 0 || errno == ENOENT) {
            return;
        }
        if (errno != EISDIR) {
            fail(errno, "cannot remove " + shown);
        }
        Descriptor folder(open_folder_itself(parent.get(), name));
        if (!folder.is_open()) {
            if (errno == ENOENT) {
                return;
            }
            if (is_no_folder_of_its_own(errno)) {
                continue;
            }
            fail(errno, "cannot open the folder " + shown);
        }
        const FolderIdentity above = identity_of(parent.get(), shown + "/..");
        parent.close();
        remove_entries(folder, {}, shown);
        parent = Descriptor(::openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!parent.is_open()) {
            fail(errno, "cannot open the folder above " + shown);
        }
        if (!(identity_of(parent.get(), shown + "/..") == above)) {
            fail(EBUSY, "cannot remove " + shown + ": it was moved meanwhile");
        }
        folder.close();
        if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
            return;
        }
        fail(errno, "cannot remove " + shown);
    }
    fail(EBUSY, "cannot remove " + shown + ": it keeps changing");
}

}  // namespace

bool remove_folder_tree(const std::string& path) {
    Descriptor folder(open_folder_itself(AT_FDCWD, path));
    if (!folder.is_open()) {
        if (errno == ENOENT || is_no_folder_of_its_own(errno)) {
            return false;
        }
        fail(errno, "cannot open the folder " + path);
    }
    remove_entries(folder, {}, path);
    // rmdir never follows a link: one put at `path` meanwhile fails (ENOTDIR) and stays.
    if (::rmdir(path.c_str()) != 0) {
        fail(errno, "cannot remove " + path);
    }
    return true;
}

void remove_folder_entries_except(const std::string& path, const std::vector<std::string>& keep) {
    Descriptor folder(open_folder_itself(AT_FDCWD, path));
    if (!folder.is_open()) {
        if (errno == ENOENT || is_no_folder_of_its_own(errno)) {
            fail(ENOTDIR, "not a folder of its own: " + path);
        }
        fail(errno, "cannot open the folder " + path);
    }
    remove_entries(folder, keep, path);
}
