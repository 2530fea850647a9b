#pragma once

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// What the Windows build tells the driver (environment variables set by its CTest test).
struct WineSetup {
    std::filesystem::path update_program;  // UPDATE_PROGRAM: the test build of Update.exe
    std::filesystem::path hold_file;       // HOLD_FILE_PROGRAM: tests/windows/hold_file.cpp
    std::filesystem::path pki_dir;         // TEST_PKI_DIR: where the program's CA file is
    int port = 0;                          // TEST_PORT: where the program looks for its server
};
const WineSetup& wine_setup();

// The certificates the program trusts, made fresh once per run of the driver.
const TestPki& wine_test_pki();

// The Windows path wine gives a file of the build machine: drive Z: is the root folder.
std::string windows_path(const std::filesystem::path& path);

// Starts a Windows program under wine in `folder`, its console read through pipes.
std::unique_ptr<Process> start_under_wine(const std::vector<std::string>& argv,
                                          const std::filesystem::path& folder);

// A product installation for one test: a copy of Update.exe in a folder of the given name.
class WineInstallation {
public:
    explicit WineInstallation(const std::string& folder_name,
                              const std::string& program_name = "Update.exe");

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& program() const { return program_; }
    std::filesystem::path record() const { return folder_ / "registration.inf"; }
    std::filesystem::path working_folder() const { return folder_ / "my_tmp"; }

    // Starts the program in its folder; it opens its window on the X display.
    std::unique_ptr<Process> start() const;

private:
    TempDir dir_;
    std::filesystem::path folder_;
    std::filesystem::path program_;
};
