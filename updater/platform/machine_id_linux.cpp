#include "machine_id.h"

#include <fstream>

namespace {

// The first line of `path` when it holds something; systemd writes 32 hexadecimal digits.
std::optional<std::string> first_line_of(const char* path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line) || line.empty() || line == "uninitialized") {
        return std::nullopt;
    }
    return line;
}

}  // namespace

std::optional<std::string> machine_id() {
    if (auto id = first_line_of("/etc/machine-id")) {
        return id;
    }
    return first_line_of("/var/lib/dbus/machine-id");
}
