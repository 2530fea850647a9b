// The updater's entry: a small window with a running log, and a timer whose first tick runs
// the update once on its worker thread.

#include "RepeatedTimer.h"
#include "display.h"
#include "log_view.h"
#include "updater/console.h"
#include "updater/update_run.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>

#include <chrono>
#include <future>
#include <memory>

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
std::promise<bool> run_outcome;

// Reports the outcome when the run is left, whichever way it is left.
struct RunReport {
    bool completed = false;
    ~RunReport() { run_outcome.set_value(completed); }
};

void window_callback(Fl_Widget*, void*);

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

// Without a display the update still runs once, with its log on the console, so the
// updater works over a remote shell; the exit status tells how the run ended.
int run_in_console() {
    const bool completed = run_outcome.get_future().get();
    timer->stop();
    return completed ? 0 : 1;
}

}  // namespace

int main() {
    otp = false;
    const bool windowed = display_available();
    if (windowed) {
        // Lets the worker hand log lines to the window's thread through Fl::awake(). Must
        // come before the worker exists; the worker itself never takes the lock.
        Fl::lock();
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
