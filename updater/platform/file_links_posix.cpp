#include "file_links.h"

#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

// Read from the process's status rather than set and restored with umask(), which would
// give a file another thread creates meanwhile the wrong bits.
std::optional<unsigned> process_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

bool link_same_file(const std::string& existing, const std::string& link) {
    // Without AT_SYMLINK_FOLLOW a link at `existing` is linked itself.
    return ::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, link.c_str(), 0) == 0;
}
