#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// One console line that rewrites itself while a download runs and is blanked when the
// object goes away, so later output starts on a clean line.
class ProgressLine {
public:
    // Shows nothing unless `enabled` (the caller decides: only on a terminal).
    ProgressLine(std::string name, bool enabled);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // At most five times a second; calls in between are ignored. `rate` in bytes a second.
    void show(std::uint64_t received, std::optional<std::uint64_t> total, double rate);

private:
    static void print(const std::string& text);

    std::string name_;
    bool enabled_;
    std::size_t width_ = 0;
    std::chrono::steady_clock::time_point last_shown_;
};
