#include "terminal_stdout.h"

// The console of Windows cannot stand in for standard output this way.
std::unique_ptr<TerminalStdout> TerminalStdout::open() { return nullptr; }

TerminalStdout::TerminalStdout(int controller, int saved_stdout)
    : controller_(controller), saved_stdout_(saved_stdout) {}

TerminalStdout::~TerminalStdout() = default;

std::string TerminalStdout::take() { return {}; }
