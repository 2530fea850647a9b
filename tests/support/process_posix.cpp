#include "support/process.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void start_child(const std::vector<std::string>& argv,
                              const std::filesystem::path& folder, const Process::EnvChanges& env,
                              int out_fd, int err_fd) {
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    if (::chdir(folder.c_str()) != 0) {
        ::_exit(126);
    }
    for (const auto& [name, value] : env) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

int exit_status(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                 const EnvChanges& env) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
        throw std::runtime_error("cannot make pipes");
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("cannot start " + argv.at(0));
    }
    if (pid_ == 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        start_child(argv, folder, env, out_pipe[1], err_pipe[1]);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_reader_ = std::thread([this, fd = out_pipe[0]] { collect(fd, out_); });
    err_reader_ = std::thread([this, fd = err_pipe[0]] { collect(fd, err_); });
}

Process::~Process() {
    if (!wait(std::chrono::milliseconds(0))) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(10));
    }
    join_readers();
}

void Process::join_readers() {
    if (out_reader_.joinable()) {
        out_reader_.join();
    }
    if (err_reader_.joinable()) {
        err_reader_.join();
    }
}

void Process::collect(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        {
            std::lock_guard lock(mutex_);
            into.append(buffer, static_cast<std::size_t>(got));
        }
        arrived_.notify_all();
    }
    ::close(fd);
}

bool Process::wait_for_output(std::string_view text, std::chrono::milliseconds limit,
                              std::size_t times) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] {
        std::size_t found = 0;
        for (auto at = out_.find(text); at != std::string::npos && found < times;
             at = out_.find(text, at + text.size())) {
            ++found;
        }
        return found == times;
    });
}

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            status_ = exit_status(raw);
            join_readers();  // the output is complete once the pipes are closed
        } else if (std::chrono::steady_clock::now() >= deadline) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return status_;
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
    result.status = process.wait(limit).value_or(-1);
    result.out = process.out();
    result.err = process.err();
    return result;
}
