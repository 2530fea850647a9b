#pragma once

#include <optional>
#include <string>
#include <vector>

// A program's own peak resident memory. The kernel's figure for a child forked from a test
// also counts the test's memory that the fork copied, so the program runs under
// /usr/bin/time, which forks it from its own small image and reports it on standard error.

// `argv` to run under /usr/bin/time.
std::vector<std::string> with_peak_memory_report(const std::vector<std::string>& argv);

// The figure in KiB from the standard error of such a run.
std::optional<long> reported_peak_memory_kib(const std::string& err);
