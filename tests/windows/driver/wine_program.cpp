/*
 * Reads the driver's settings from the environment and runs Windows programs through wine. The
 * settings and the certificates are each built on first use and kept for the rest of the run, the
 * certificates in the folder the settings name. An installation copies the configured program into
 * a temporary folder of its own and starts it there.
 */
#include "wine_program.h"

#include <cstdlib>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

std::string required(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(name) + " is not set: run this through CTest in "
                                                     "the Windows build (scripts/test-windows)");
    }
    return value;
}

}  // namespace

const WineSetup& wine_setup() {
    // A missing variable or a port that is not a number throws before `setup` counts as
    // initialized, so the next call tries again.
    static const WineSetup setup{required("UPDATE_PROGRAM"), required("HOLD_FILE_PROGRAM"),
                                 required("TEST_PKI_DIR"), std::stoi(required("TEST_PORT"))};
    return setup;
}

const TestPki& wine_test_pki() {
    static const TestPki pki = make_test_pki(wine_setup().pki_dir);
    return pki;
}

// "/tmp/a/../b.txt" becomes "Z:\tmp\b.txt". The dots are resolved in the text alone, so the file
// need not exist.
std::string windows_path(const fs::path& path) {
    std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return text;
}

std::unique_ptr<Process> start_under_wine(const std::vector<std::string>& argv,
                                          const fs::path& folder) {
    const char* wine = std::getenv("WINE");
    std::vector<std::string> command{wine != nullptr ? wine : "/usr/bin/wine"};
    command.insert(command.end(), argv.begin(), argv.end());
    return std::make_unique<Process>(command, folder);
}

// `dir_` is declared first, so its folder exists when the paths below are built from it.
WineInstallation::WineInstallation(const std::string& folder_name,
                                   const std::string& program_name)
    : folder_(fs::canonical(dir_.path()) / folder_name), program_(folder_ / program_name) {
    fs::create_directories(folder_);
    fs::copy_file(wine_setup().update_program, program_);
}

std::unique_ptr<Process> WineInstallation::start() const {
    return start_under_wine({program_.string()}, folder_);
}

