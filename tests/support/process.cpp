/*
 * Holds the output side of a running program and the one-call way to run one. Reader threads hand
 * each piece to append(), which wakes wait_for_output(). `mutex_` guards both texts, so out() and
 * err() return copies that stay usable while the readers go on.
 */
#include "support/process.h"

#include <gtest/gtest.h>

#include <sstream>

// The parts of Process that every system shares; starting, waiting and killing are in
// process_posix.cpp and process_windows.cpp.

void Process::append(std::string& into, std::string_view bytes) {
    {
        std::lock_guard lock(mutex_);
        into.append(bytes);
    }
    arrived_.notify_all();
}

void Process::join_readers() {
    // wait() and the destructor both come here, so a thread already joined is passed over.
    if (out_reader_.joinable()) {
        out_reader_.join();
    }
    if (err_reader_.joinable()) {
        err_reader_.join();
    }
}

bool Process::wait_for_output(std::string_view text, std::chrono::milliseconds limit,
                              std::size_t times) {
    std::unique_lock lock(mutex_);
    // Text that came before the call counts too, as the whole output is searched on each wake.
    // Matches don't overlap: "aa" is found twice in "aaaa".
    return arrived_.wait_for(lock, limit, [&] {
        std::size_t found = 0;
        for (auto at = out_.find(text); at != std::string::npos && found < times;
             at = out_.find(text, at + text.size())) {
            ++found;
        }
        return found == times;
    });
}

std::string Process::out() {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string Process::err() {
    std::lock_guard lock(mutex_);
    return err_;
}

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::filesystem::path& working_folder,
                          const Process::EnvChanges& env, std::chrono::milliseconds limit) {
    Process process(argv, working_folder, env);
    ProcessResult result;
    const std::optional<int> status = process.wait(limit);
    // -1 stands for a run that passed its limit. `process` is killed only on return, after its
    // output was copied.
    result.status = status.value_or(-1);
    result.out = process.out();
    result.err = process.err();
    if (!status) {
        ADD_FAILURE() << argv.at(0) << " still ran after " << limit.count()
                      << " ms; standard output so far:\n"
                      << result.out << "standard error so far:\n"
                      << result.err;
    }
    return result;
}

std::vector<std::string> lines_of(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}
