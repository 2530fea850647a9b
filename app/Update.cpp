// The updater's entry: a small window with a running log, and a timer whose first tick runs
// the update once on its worker thread.

#include "RepeatedTimer.h"
#include "display.h"
#include "log_view.h"
#include "updater/log/console.h"
#include "updater/platform/dll_search.h"
#include "updater/platform/time_zone.h"
#include "updater/run/update_run.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

std::unique_ptr<RepeatedTimer> timer;
bool otp = false;  // set by the first tick; only the timer's worker touches it
Fl_Double_Window* rTop = nullptr;
LogView* msg = nullptr;

namespace {

constexpr std::chrono::seconds tick_interval{2};
constexpr const char* window_title = "Product Update ";
constexpr int window_width = 600;
constexpr int window_height = 400;
constexpr int log_x = 75;
constexpr int log_y = 50;
constexpr int log_columns = 50;
constexpr int log_lines = 20;

// How the one update run ended: true when it ran to its end, false when a failure ended it.
// Never freed, like everything else the worker thread uses: the worker may outlive the
// destruction of static objects.
std::promise<bool>& run_outcome() {
    static auto* const outcome = new std::promise<bool>;
    return *outcome;
}

// Reports the outcome when the run is left, whichever way it is left.
struct RunReport {
    bool completed = false;
    ~RunReport() { run_outcome().set_value(completed); }
};

void window_callback(Fl_Widget*, void*);
[[noreturn]] void on_fatal_toolkit_error(const char* format, ...);

}  // namespace

void timer_event() {
    console_line("Timer event called ");
    if (otp) {
        return;
    }
    otp = true;
    RunReport report;
    update_start();
    report.completed = true;
}

void on_closing() {
    timer->stop();
    show_log_lines_in(nullptr);
    msg = nullptr;
    rTop->hide();
    Fl::delete_widget(rTop);
    rTop = nullptr;
}

void start_ui() {
    rTop = new Fl_Double_Window(window_width, window_height, window_title);
    msg = new LogView(log_x, log_y, log_columns, log_lines);
    // A window without a resizable child cannot be resized. This empty one lies beyond the
    // log view's right and bottom edges, so the log view keeps its place and size.
    auto* stretch = new Fl_Box(window_width - 1, window_height - 1, 1, 1);
    rTop->resizable(stretch);
    rTop->end();
    rTop->callback(window_callback);
    show_log_lines_in(msg);
    rTop->show();
    Fl::run();
}

namespace {

void window_callback(Fl_Widget*, void*) {
    // The toolkit also calls this for the Escape key; only the close request closes.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
        return;
    }
    on_closing();
}

// The toolkit calls this when it cannot go on, above all when the connection to the display
// is lost (a logout, a dropped ssh -X session). Its own handler calls exit(), which would
// destroy static objects under the running worker thread. Instead the update run is left to
// finish, as closing the window would, and the program ends without running destructors.
void on_fatal_toolkit_error(const char* format, ...) {
    char text[256] = "";
    va_list details;
    va_start(details, format);
    std::vsnprintf(text, sizeof text, format, details);
    va_end(details);
    error_line(std::string(text) + ": the window is gone; the update run is left to end first.");
    if (timer) {
        timer->stop();
    }
    std::fflush(nullptr);
    std::_Exit(1);
}

// Without a display the update still runs once, with its log on the console, so the
// updater works over a remote shell; the exit status tells how the run ended.
int run_in_console() {
    const bool completed = run_outcome().get_future().get();
    timer->stop();
    return completed ? 0 : 1;
}

}  // namespace

int main() {
    restrict_dll_search();
    read_time_zone_once();
    otp = false;
    const bool windowed = display_available();
    if (windowed) {
        // Lets the worker hand log lines to the window's thread through Fl::awake(). Must
        // come before the worker exists; the worker itself never takes the lock.
        Fl::lock();
        // Also before the worker exists: its first line may come before the window does.
        send_log_lines_to_window();
        Fl::fatal = on_fatal_toolkit_error;
    } else {
        error_line("No graphical display: the update runs once with its log on this console.");
    }
    timer = std::make_unique<RepeatedTimer>(tick_interval, timer_event);
    if (!windowed) {
        return run_in_console();
    }
    start_ui();
    console_line("StartUI Finished");
    return 0;
}
