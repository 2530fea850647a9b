/*
 * Points file descriptor 1 at a pseudo-terminal and keeps the controlling end to read back what
 * arrives. open() makes the swap, take() drains the text, and the destructor restores the saved
 * descriptor. The swap affects the whole process.
 */
#include "terminal_stdout.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

std::unique_ptr<TerminalStdout> TerminalStdout::open() {
    const int controller = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (controller < 0 || ::grantpt(controller) != 0 || ::unlockpt(controller) != 0) {
        return nullptr;
    }
    const int terminal = ::open(::ptsname(controller), O_RDWR | O_NOCTTY);
    if (terminal < 0) {
        ::close(controller);
        return nullptr;
    }
    // Raw: what the program writes arrives unchanged (no "\n" turned into "\r\n").
    termios settings{};
    ::tcgetattr(terminal, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(terminal, TCSANOW, &settings);
    // Reading never waits: everything written so far is already in the terminal's buffer.
    ::fcntl(controller, F_SETFL, ::fcntl(controller, F_GETFL) | O_NONBLOCK);

    // Text buffered before the swap belongs to the old output; flushed later, it would show up in
    // the terminal.
    std::fflush(stdout);
    const int saved_stdout = ::dup(STDOUT_FILENO);
    ::dup2(terminal, STDOUT_FILENO);
    ::close(terminal);
    return std::unique_ptr<TerminalStdout>(new TerminalStdout(controller, saved_stdout));
}

TerminalStdout::TerminalStdout(int controller, int saved_stdout)
    : controller_(controller), saved_stdout_(saved_stdout) {}

TerminalStdout::~TerminalStdout() {
    // Must come before the descriptor is restored, or leftover text would reach the real output.
    std::fflush(stdout);
    ::dup2(saved_stdout_, STDOUT_FILENO);
    ::close(saved_stdout_);
    ::close(controller_);
}

std::string TerminalStdout::take() {
    std::fflush(stdout);
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    // With nothing left to read the non-blocking read fails, which ends the loop; silence gives an
    // empty string.
    while ((count = ::read(controller_, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}
