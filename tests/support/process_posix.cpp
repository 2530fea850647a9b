#include "support/process.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

struct Process::Child {
    pid_t pid = -1;
};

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
                 const EnvChanges& env)
    : child_(std::make_unique<Child>()) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
        throw std::runtime_error("cannot make pipes");
    }
    child_->pid = ::fork();
    if (child_->pid < 0) {
        throw std::runtime_error("cannot start " + argv.at(0));
    }
    if (child_->pid == 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        start_child(argv, folder, env, out_pipe[1], err_pipe[1]);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    const auto collect = [this](int fd, std::string& into) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            append(into, std::string_view(buffer, static_cast<std::size_t>(got)));
        }
        ::close(fd);
    };
    out_reader_ = std::thread(collect, out_pipe[0], std::ref(out_));
    err_reader_ = std::thread(collect, err_pipe[0], std::ref(err_));
}

Process::~Process() {
    if (!wait(std::chrono::milliseconds(0))) {
        ::kill(child_->pid, SIGKILL);
        wait(std::chrono::seconds(10));
    }
    join_readers();
}

int Process::pid() const { return child_->pid; }

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int raw = 0;
        if (::waitpid(child_->pid, &raw, WNOHANG) == child_->pid) {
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
