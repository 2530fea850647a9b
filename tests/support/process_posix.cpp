#include "support/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <system_error>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using Clock = std::chrono::steady_clock;

namespace {

// When the output readers stop waiting for the end of their pipes: a program the child started
// may still hold them after the child ended, and a test must not wait on that for ever.
class ReadersDeadline {
public:
    void set(Clock::time_point when) { at_ = when.time_since_epoch().count(); }
    bool passed() const { return Clock::now().time_since_epoch().count() >= at_.load(); }

private:
    std::atomic<Clock::rep> at_{Clock::time_point::max().time_since_epoch().count()};
};

// How long the readers wait for the end of the output once the program ended.
constexpr auto output_end_grace = std::chrono::seconds(10);

[[noreturn]] void fail(const std::string& what, int error) {
    throw std::system_error(error, std::generic_category(), what);
}

// Both ends close at any exec, so that a program started meanwhile from another thread holds
// neither; the child's own ends are duplicated onto its standard output and error, which stay.
struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        fail("cannot make a pipe", errno);
    }
    return {ends[0], ends[1]};
}

// The parent's environment with the changes made, as "NAME=VALUE" strings.
std::vector<std::string> environment_with(const Process::EnvChanges& changes) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (!changes.contains(text.substr(0, text.find('=')))) {
            variables.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            variables.push_back(name + "=" + *value);
        }
    }
    return variables;
}

// The strings as the null-terminated array of pointers that exec takes.
std::vector<char*> pointers_to(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& text : strings) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// What the child does before its program runs: its output into the pipes, its folder.
class StartActions {
public:
    StartActions(int out_fd, int err_fd, const std::filesystem::path& folder) {
        if (const int error = ::posix_spawn_file_actions_init(&actions_)) {
            fail("cannot prepare a start", error);
        }
        int error = ::posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO);
        if (error == 0) {
            error = ::posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO);
        }
        if (error == 0) {
            error = ::posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
        }
        if (error != 0) {
            ::posix_spawn_file_actions_destroy(&actions_);
            fail("cannot prepare a start", error);
        }
    }
    ~StartActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    StartActions(const StartActions&) = delete;
    StartActions& operator=(const StartActions&) = delete;
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Starts the program. Everything it needs is made here, before the child exists: a child of
// a process with other threads may not allocate (an allocator lock another thread held at the
// moment of the fork stays held in the child for ever), and posix_spawn runs only the actions
// above and the exec in it.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& folder,
            const Process::EnvChanges& env, Pipe out, Pipe err) {
    const StartActions actions(out.write, err.write, folder);
    const std::vector<std::string> environment = environment_with(env);
    const std::vector<char*> args = pointers_to(argv);
    const std::vector<char*> variables = pointers_to(environment);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, args.at(0), actions.get(), nullptr, args.data(),
                                    variables.data());
    if (error != 0) {
        fail("cannot start " + argv.at(0) + " in " + folder.string(), error);
    }
    return pid;
}

// Waits until `fd` has something to read or ends; false when the wait should stop instead.
bool readable(int fd, const ReadersDeadline& deadline) {
    pollfd watched{fd, POLLIN, 0};
    while (!deadline.passed()) {
        const int ready = ::poll(&watched, 1, 100);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
    return false;
}

int exit_status(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace

struct Process::Child {
    pid_t pid = -1;
    ReadersDeadline readers_deadline;
};

Process::Process(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                 const EnvChanges& env)
    : child_(std::make_unique<Child>()) {
    const Pipe out_pipe = make_pipe();
    const Pipe err_pipe = make_pipe();
    try {
        child_->pid = spawn(argv, folder, env, out_pipe, err_pipe);
    } catch (...) {
        for (const int fd : {out_pipe.read, out_pipe.write, err_pipe.read, err_pipe.write}) {
            ::close(fd);
        }
        throw;
    }
    // Only the child holds the write ends now, so the reads end when it does.
    ::close(out_pipe.write);
    ::close(err_pipe.write);
    const auto collect = [this](int fd, std::string& into) {
        char buffer[4096];
        while (readable(fd, child_->readers_deadline)) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            append(into, std::string_view(buffer, static_cast<std::size_t>(got)));
        }
        ::close(fd);
    };
    out_reader_ = std::thread(collect, out_pipe.read, std::ref(out_));
    err_reader_ = std::thread(collect, err_pipe.read, std::ref(err_));
}

Process::~Process() {
    if (!wait(std::chrono::milliseconds(0))) {
        ::kill(child_->pid, SIGKILL);
        if (!wait(std::chrono::seconds(10))) {
            child_->readers_deadline.set(Clock::now());
        }
    }
    join_readers();
}

int Process::pid() const { return child_->pid; }

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!status_) {
        int raw = 0;
        if (::waitpid(child_->pid, &raw, WNOHANG) == child_->pid) {
            status_ = exit_status(raw);
            // The output is complete once the pipes are closed, which is at once unless a
            // program it started still holds them.
            child_->readers_deadline.set(Clock::now() + output_end_grace);
            join_readers();
        } else if (Clock::now() >= deadline) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return status_;
}
