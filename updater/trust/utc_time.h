#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Times in the trusted comment are UTC, written "2027-01-15T12:00:00Z": a reader in any time
// zone sees the same moment, and `date -u +%Y-%m-%dT%H:%M:%SZ` writes it.

// The moment `text` names, or nothing when it is not of that exact form or no such date
// exists (2027-02-30).
std::optional<std::chrono::sys_seconds> parse_utc_time(std::string_view text);

// The moment in the same form, to the second.
std::string utc_time_text(std::chrono::system_clock::time_point moment);
