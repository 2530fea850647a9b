#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A program started by a test, with its standard output and error collected as they come
// through pipes. Killed when the object goes away while it still runs. Paths and texts are
// UTF-8 on every system.
class Process {
public:
    // Environment changes: a value sets the variable, nothing removes it.
    using EnvChanges = std::map<std::string, std::optional<std::string>>;

    // Throws std::runtime_error when the program cannot be started (no such program or
    // folder).
    Process(const std::vector<std::string>& argv, const std::filesystem::path& working_folder,
            const EnvChanges& env = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Waits until standard output holds `text` (`times` times); false when `limit` passed
    // first.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds limit,
                         std::size_t times = 1);
    // Waits for the program to end; its exit status (on POSIX 128 + signal when killed), or
    // nothing when `limit` passed first. Its output is then complete, unless a program it
    // started still holds its standard output or error (on POSIX, reading then stops a few
    // seconds after it ended).
    std::optional<int> wait(std::chrono::milliseconds limit);

    std::string out();
    std::string err();
    // The system's number for the running program.
    int pid() const;

private:
    struct Child;  // the system's handle on the running program

    void append(std::string& into, std::string_view bytes);
    void join_readers();

    std::unique_ptr<Child> child_;
    std::optional<int> status_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string out_;
    std::string err_;
    std::thread out_reader_;
    std::thread err_reader_;
};

// Runs a program to its end and gives its status and output. When it is still running after
// `limit`, the test fails with the output so far, and the program is killed.
struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::filesystem::path& working_folder,
                          const Process::EnvChanges& env = {},
                          std::chrono::milliseconds limit = std::chrono::seconds(60));

// A program's output split into lines, without their ends: "\n", or "\r\n" as Windows
// programs write them.
std::vector<std::string> lines_of(const std::string& output);
