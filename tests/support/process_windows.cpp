/*
 * Starts a program through CreateProcessW with its standard output and error on two pipes, and
 * collects each on a thread of its own. The constructor builds the command line and environment,
 * starts the child, closes this process's write ends and then starts the readers. A reader ends
 * when the last write end of its pipe closes, which is why wait() joins them only once the program
 * has ended. The destructor relies on wait() too, and kills the program first when it still runs.
 */
#include "support/process.h"

#include <cwchar>
#include <stdexcept>
#include <utility>
#include <windows.h>

namespace {

// Goes through std::filesystem::path because its char8_t constructor takes the text as UTF-8,
// where plain char would be read in the system's code page.
std::wstring wide(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": error " + std::to_string(::GetLastError()));
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& arg) {
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring result = L"\"";
    // Counts backslashes not yet written, since how many to write depends on what follows them.
    // `a"b` becomes `"a\"b"` (0 * 2 + 1 = 1 backslash before the quote). `C:\my dir\` becomes
    // `"C:\my dir\\"`: the inner backslash stays single, the last one is doubled.
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result.push_back(c);
    }
    result.append(backslashes * 2, L'\\');  // before the closing quote
    result.push_back(L'"');
    return result;
}

std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const std::string& arg : argv) {
        if (!line.empty()) {
            line.push_back(L' ');
        }
        line += quoted(wide(arg));
    }
    return line;
}

// The current environment with the changes made, as CreateProcessW takes it: NAME=VALUE
// strings, each ended by a NUL, and one more NUL at the end.
std::wstring environment_block(const Process::EnvChanges& changes) {
    std::map<std::wstring, std::wstring> variables;  // names compared as written; tests only
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            const std::wstring text(entry);
            const std::size_t equals = text.find(L'=', 1);  // "=C:=C:\" names start with '='
            if (equals != std::wstring::npos) {
                variables[text.substr(0, equals)] = text.substr(equals + 1);
            }
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            variables[wide(name)] = wide(*value);
        } else {
            variables.erase(wide(name));
        }
    }
    std::wstring result;
    for (const auto& [name, value] : variables) {
        result += name + L"=" + value;
        result.push_back(L'\0');
    }
    result.push_back(L'\0');
    return result;
}

// Owns one system handle and closes it once. Declaring the moves rules out copies, so no two
// objects close the same handle.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        reset();
        handle_ = std::exchange(other.handle_, nullptr);
        return *this;
    }
    HANDLE get() const { return handle_; }
    void reset() {
        // CreateFileW reports failure as INVALID_HANDLE_VALUE rather than null, so both count as
        // holding nothing.
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// A pipe whose write end the child inherits.
struct Pipe {
    Handle read;
    Handle write;
    Pipe() {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) {
            fail("cannot make a pipe");
        }
        // Owned from here on, so a later throw in the Process constructor closes both ends.
        read = Handle(read_end);
        write = Handle(write_end);
        ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    }
};

}  // namespace

struct Process::Child {
    Handle process;
};

Process::Process(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                 const EnvChanges& env)
    : child_(std::make_unique<Child>()) {
    Pipe out_pipe;
    Pipe err_pipe;
    // The child gets NUL as its input, so a read there ends at once instead of waiting on the
    // test's own input.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const Handle no_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inheritable, OPEN_EXISTING, 0, nullptr));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = no_input.get();
    startup.hStdOutput = out_pipe.write.get();
    startup.hStdError = err_pipe.write.get();
    // A writable string, as CreateProcessW may change the command line in place.
    std::wstring line = command_line(argv);
    std::wstring environment = environment_block(env);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(wide(argv.at(0)).c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                          folder.wstring().c_str(), &startup, &started)) {
        fail("cannot start " + argv.at(0));
    }
    ::CloseHandle(started.hThread);
    child_->process = Handle(started.hProcess);
    // Only the child holds the write ends now, so the reads end when it does.
    out_pipe.write.reset();
    err_pipe.write.reset();

    // ReadFile fails once the pipe is empty and its last write end is closed, which ends the loop.
    // `pipe` belongs to the thread and is closed when the function returns.
    const auto collect = [this](Handle pipe, std::string& into) {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
            append(into, std::string_view(buffer, got));
        }
    };
    out_reader_ = std::thread(collect, std::move(out_pipe.read), std::ref(out_));
    err_reader_ = std::thread(collect, std::move(err_pipe.read), std::ref(err_));
}

Process::~Process() {
    if (!wait(std::chrono::milliseconds(0))) {
        ::TerminateProcess(child_->process.get(), 1);
        // TerminateProcess returns before the program is gone, so its end is still waited for.
        wait(std::chrono::seconds(10));
    }
    join_readers();
}

int Process::pid() const { return static_cast<int>(::GetProcessId(child_->process.get())); }

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
    if (status_) {
        return status_;
    }
    // A limit of 0 looks at the state without waiting, which the destructor uses to see whether
    // the program still runs.
    if (::WaitForSingleObject(child_->process.get(), static_cast<DWORD>(limit.count())) !=
        WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(child_->process.get(), &code);
    // Codes from 0x80000000 up turn negative: 0xC0000005 gives -1073741819.
    status_ = static_cast<int>(code);
    join_readers();  // the output is complete once the pipes are closed
    return status_;
}
