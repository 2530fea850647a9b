#include "installation.h"

#include <cstdlib>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

UpdateServer& program_test_server() {
    static const TestPki pki = make_test_pki(TEST_PKI_DIR);
    static UpdateServer server(pki, UpdateServer::Options{TEST_PORT, false});
    return server;
}

Installation::Installation(const std::string& program_name)
    : folder_(fs::canonical(dir_.path())), program_(folder_ / program_name) {
    fs::copy_file(UPDATE_PROGRAM, program_);
}

ProcessResult Installation::run_in_console() const {
    return run_process({program_.string()}, folder_,
                       {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
}

std::unique_ptr<Process> Installation::start_windowed() const {
    return std::make_unique<Process>(std::vector<std::string>{program_.string()}, folder_);
}

std::vector<std::string> lines_of(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}
