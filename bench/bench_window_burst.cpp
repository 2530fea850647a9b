// The window under a burst of log lines: 20,000 lines logged by a worker thread as fast as
// it can, while the event loop's responsiveness is watched by a timer that should fire every
// 5 ms. Prints how long the burst took to reach the view and the longest stall of the event
// loop. Needs an X display (run it under xvfb-run). Argument: [lines (20000)].

#include "log_view.h"
#include "updater/log/log.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

constexpr double tick_seconds = 0.005;

Clock::time_point last_tick;
double longest_gap_ms = 0;

void watch(void*) {
    const auto now = Clock::now();
    longest_gap_ms = std::max(longest_gap_ms,
                              std::chrono::duration<double, std::milli>(now - last_tick).count());
    last_tick = now;
    Fl::repeat_timeout(tick_seconds, watch);
}

}  // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 20000;
    // Every log line also goes to standard output; keep the report readable.
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);

    Fl::lock();
    send_log_lines_to_window();
    auto* window = new Fl_Double_Window(600, 400, "Product Update ");
    auto* view = new LogView(75, 50, 50, 20);
    window->end();
    show_log_lines_in(view);
    window->show();
    for (int i = 0; i < 20; ++i) {
        Fl::wait(0.01);
    }

    std::atomic<bool> logged{false};
    const auto start = Clock::now();
    std::thread worker([&] {
        for (int i = 0; i < lines; ++i) {
            tPrint("Copying /opt/app/my_tmp/product/m" + std::to_string(i % 12) + "/file" +
                   std::to_string(i) + ".dat to /opt/app/product/m" + std::to_string(i % 12));
        }
        logged = true;
    });
    last_tick = Clock::now();
    Fl::add_timeout(tick_seconds, watch);
    while (!logged || view->buffer()->count_lines(0, view->buffer()->length()) < lines) {
        Fl::wait(0.05);
    }
    const auto shown = Clock::now();
    worker.join();
    // A few more turns, so the drawing of the last batch is watched too.
    for (int i = 0; i < 20; ++i) {
        Fl::wait(0.01);
    }
    std::fprintf(stderr, "%d lines shown in %.0f ms; longest stall of the event loop: %.0f ms\n",
                 lines, std::chrono::duration<double, std::milli>(shown - start).count(),
                 longest_gap_ms - tick_seconds * 1000);
    return 0;
}
