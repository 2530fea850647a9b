#include "support/unreadable_entries.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void make_fifo(const fs::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) {
        throw std::runtime_error("cannot make a FIFO: " + std::string(std::strerror(errno)));
    }
}

// A socket leaves its name behind when closed; nothing listens there then.
void make_socket(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (name.size() >= sizeof address.sun_path) {
        throw std::runtime_error("the socket's path is too long: " + name);
    }
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const int bound = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (bound != 0) {
        throw std::runtime_error("cannot make a socket: " + std::string(std::strerror(error)));
    }
}

bool stands_as_fifo(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

}  // namespace

std::vector<UnreadableEntry> unreadable_entries() {
    return {
        {"a FIFO", make_fifo},
        {"a socket", make_socket},
        {"a folder", [](const fs::path& path) { fs::create_directory(path); }},
        // A link to a device: making a device node takes root. /dev/null reads as empty, so a
        // reader that does not check would take it for an empty file.
        {"a device", [](const fs::path& path) { fs::create_symlink("/dev/null", path); }},
    };
}

bool returns_without_waiting(const fs::path& path, const std::function<void()>& read,
                             std::chrono::seconds bound) {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool released = false;
    std::thread releaser([&] {
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, bound, [&] { return done; })) {
            return;
        }
        released = true;
        // A writer that comes and goes lets a reader waiting to open the FIFO go on, to its
        // end; tried again until the read came back, in case it was between two steps.
        while (!done && stands_as_fifo(path)) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
            }
            changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; });
        }
    });
    // The releaser ends with the read, also when the read throws.
    struct Finish {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& done;
        std::thread& releaser;
        ~Finish() {
            {
                const std::lock_guard lock(mutex);
                done = true;
            }
            changed.notify_all();
            releaser.join();
        }
    };
    {
        const Finish finish{mutex, changed, done, releaser};
        read();
    }
    return !released;
}
