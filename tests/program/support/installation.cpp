/*
 * Gives a test its own copy of the program in a fresh temporary folder, launches it there with or
 * without the display variables, and builds the log lines a run should open with. Those lines join
 * the installation's own paths with the address of one update server, which is shared by the whole
 * test process and outlives the single tests.
 */
#include "installation.h"

#include <cstdlib>
#include <memory>

namespace fs = std::filesystem;

UpdateServer& program_test_server() {
    static const TestPki pki = make_test_pki(TEST_PKI_DIR);
    static UpdateServer server(pki, UpdateServer::Options{TEST_PORT, false});
    return server;
}

// The canonical path matters because opening_lines() compares it as text with what the program
// prints. The members initialise in declared order, each from the one before: dir_, folder_,
// program_.
Installation::Installation(const std::string& program_name, const fs::path& source)
    : folder_(fs::canonical(dir_.path())), program_(folder_ / program_name) {
    fs::copy_file(source, program_);
}

namespace {

const Process::EnvChanges no_display = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};

}  // namespace

ProcessResult Installation::run_in_console() const {
    return run_process({program_.string()}, folder_, no_display);
}

std::unique_ptr<Process> Installation::start_in_console() const {
    return std::make_unique<Process>(std::vector<std::string>{program_.string()}, folder_, no_display);
}

std::unique_ptr<Process> Installation::start_windowed() const {
    return std::make_unique<Process>(std::vector<std::string>{program_.string()}, folder_);
}

std::vector<std::string> opening_lines(const Installation& installation) {
    const std::string working = installation.working_folder().string();
    // The manifest's path comes last because it is logged after the download; a test of a failed
    // download drops the last entry.
    return {"Initiating RepeatedTimer",
            "Target thread started",
            "Timer event called ",
            installation.program().string(),
            working + "/update_info.inf",
            working,
            "Wgetting " + program_test_server().url("update_info.inf") + " to " + working,
            working + "/update_info.inf"};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
