/*
 * Sends a log line to the console first and then to the one process-wide sink, if a callable sink
 * is installed. Name lists and exceptions become text through describe() and then take the same
 * route.
 */
#include "log.h"

#include "console.h"

#include <utility>

namespace {

// Never freed: a worker thread may still log while the program ends, when static objects
// are destroyed.
LogSink& installed_sink() {
    static auto* const sink = new LogSink;
    return *sink;
}

}  // namespace

void set_log_sink(LogSink sink) { installed_sink() = std::move(sink); }

void tPrint(std::string_view s) {
    console_line(s);
    if (const auto& sink = installed_sink()) {
        sink(s);
    }
}

void tPrint(const std::vector<std::string>& names) { tPrint(describe(names)); }

void tPrint(const std::exception& failure) { tPrint(describe(failure)); }

std::string describe(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        // A quote or backslash inside a name gets a backslash in front, so the names a and b'c
        // come out as ['a', 'b\'c'].
        text += '\'';
        for (char c : names[i]) {
            if (c == '\'' || c == '\\') {
                text += '\\';
            }
            text += c;
        }
        text += '\'';
    }
    text += ']';
    return text;
}

std::string describe(const std::exception& failure) { return failure.what(); }
