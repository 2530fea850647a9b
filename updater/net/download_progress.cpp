/*
 * Draws a download's state over one console line, using the widest text so far both to blank out
 * leftovers and to tell whether anything was printed.
 */
#include "download_progress.h"

#include "updater/text/human_size.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

constexpr auto progress_interval = std::chrono::milliseconds(200);

}  // namespace

ProgressLine::ProgressLine(std::string name, bool enabled)
    : name_(std::move(name)), enabled_(enabled) {}

ProgressLine::~ProgressLine() {
    if (width_ > 0) {
        print("\r" + std::string(width_, ' ') + "\r");
    }
}

void ProgressLine::show(std::uint64_t received, std::optional<std::uint64_t> total, double rate) {
    const auto now = std::chrono::steady_clock::now();
    if (!enabled_ || (width_ > 0 && now - last_shown_ < progress_interval)) {
        return;
    }
    last_shown_ = now;
    std::string text = name_ + ": " + human_size(static_cast<double>(received));
    // A total of zero would make the division below fail. The percentage rounds down, so 399 of
    // 400 bytes shows 99%.
    if (total && *total > 0) {
        text += " of " + human_size(static_cast<double>(*total)) + " (" +
                std::to_string(received * 100 / *total) + "%)";
    }
    text += ", " + human_size(rate) + "/s";
    // The width never shrinks: after a text of 40 characters, one of 35 gets five blanks that
    // cover the old tail.
    width_ = std::max(width_, text.size());
    text.resize(width_, ' ');
    print("\r" + text);
}

void ProgressLine::print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
