#pragma once

#include <memory>
#include <string>

// Puts a pseudo-terminal in place of standard output while it lives, so code that behaves
// differently on a terminal can be watched doing so. Not available on every system.
class TerminalStdout {
public:
    // Nothing when this system has no pseudo-terminals.
    static std::unique_ptr<TerminalStdout> open();
    ~TerminalStdout();
    TerminalStdout(const TerminalStdout&) = delete;
    TerminalStdout& operator=(const TerminalStdout&) = delete;

    // Flushes standard output and gives what reached the terminal since the last call.
    std::string take();

private:
    TerminalStdout(int controller, int saved_stdout);

    int controller_;
    int saved_stdout_;
};
