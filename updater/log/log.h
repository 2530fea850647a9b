#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The update run's only way to report progress: every log line goes to standard output and
// to the sink the application installed (the window's log view, or nothing in console mode).
using LogSink = std::function<void(std::string_view line)>;

// Installs the sink. Call it before any other thread that logs exists (it is read without a
// lock); the sink must never wait for the thread that installed it.
void set_log_sink(LogSink sink);

void tPrint(std::string_view s);
inline void tPrint(const char* s) { tPrint(std::string_view(s)); }
inline void tPrint(const std::string& s) { tPrint(std::string_view(s)); }
// A folder listing: the names in order, each quoted so a name holding a comma stays readable.
void tPrint(const std::vector<std::string>& names);
// A failure: its description.
void tPrint(const std::exception& failure);

// The textual forms above, for callers that build lines of their own.
std::string describe(const std::vector<std::string>& names);
std::string describe(const std::exception& failure);
