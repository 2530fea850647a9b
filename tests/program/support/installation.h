#pragma once

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/update_server.h"

#include <filesystem>
#include <string>
#include <vector>

// The local update server that the test build of the program talks to: fixed port, and the
// CA file the program was built to trust, made fresh on first use.
UpdateServer& program_test_server();

// A product installation for one test: a folder with a copy of the program in it. The
// program is started in that folder too, so its record lies there.
class Installation {
public:
    // A copy of `source` (the test build of the program by default) named `program_name`.
    explicit Installation(const std::string& program_name = "Update",
                          const std::filesystem::path& source = UPDATE_PROGRAM);

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& program() const { return program_; }
    std::filesystem::path record() const { return folder_ / "registration.inf"; }
    std::filesystem::path working_folder() const { return folder_ / "my_tmp"; }

    // Runs the program without a display, to its end.
    ProcessResult run_in_console() const;
    // Starts the program without a display, for a test that watches it as it runs.
    std::unique_ptr<Process> start_in_console() const;
    // Starts the program on the X display the tests run on.
    std::unique_ptr<Process> start_windowed() const;

private:
    TempDir dir_;
    std::filesystem::path folder_;
    std::filesystem::path program_;
};

// The lines every run prints before its decision.
std::vector<std::string> opening_lines(const Installation& installation);

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b);
