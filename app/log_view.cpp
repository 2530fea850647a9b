#include "log_view.h"

#include "display.h"
#include "line_queue.h"
#include "updater/log/log.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <atomic>
#include <string>

namespace {

// Fl_Text_Display keeps these margins around its text area.
constexpr int horizontal_margins = 3 + 3;
constexpr int vertical_margins = 1 + 1;

// Never freed: a worker thread may still log while the program ends, when static objects
// are destroyed.
LineQueue& queue() {
    static auto* const lines = new LineQueue;
    return *lines;
}

std::atomic<LogView*> shown_in{nullptr};

// A burst of lines is appended a slice at a time, the event loop turning in between: the
// toolkit's append takes time in proportion to the text (about 15 ms for 64 KiB), and a
// window that appended 20,000 lines at once stopped answering for 300 ms.
constexpr std::size_t slice_bytes = 64 * 1024;
// Long enough to leave the rest of the loop its turn: a timeout of 0 would run again
// within the same turn.
constexpr double next_slice_after_seconds = 0.001;

// Lines wait in the queue until there is a view to show them in.
void drain_queue(void*) {
    LogView* view = shown_in.load();
    if (view == nullptr) {
        return;
    }
    const LineQueue::Taken taken = queue().take_lines(slice_bytes);
    if (!taken.lines.empty()) {
        view->append(taken.lines);
    }
    // One chain of slices at a time, however often the view was shown meanwhile.
    if (taken.more && !Fl::has_timeout(drain_queue)) {
        Fl::add_timeout(next_slice_after_seconds, drain_queue);
    }
}

void hand_to_window(std::string_view line) {
    // Fl::awake() only queues a message for the window's thread; it never waits for it.
    if (queue().push(line)) {
        Fl::awake(drain_queue, nullptr);
    }
}

}  // namespace

LogView::LogView(int x, int y, int columns, int lines) : Fl_Text_Editor(x, y, 0, 0) {
    buffer(owned_text.get());
    open_display();
    fl_font(textfont(), textsize());
    const int w = static_cast<int>(columns * fl_width("0") + 0.5) + horizontal_margins +
                  Fl::box_dw(box());
    const int h = lines * fl_height() + vertical_margins + Fl::box_dh(box());
    size(w, h);
    // With continuous wrapping no horizontal bar is needed. The toolkit still shows a
    // vertical bar once the text outgrows the view, narrowing the text by the bar's width;
    // a bar of no width takes nothing away and cannot be seen: the view has no scroll bars.
    wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
    scrollbar_width(0);
}

void LogView::append(std::string_view text) { buffer()->append(std::string(text).c_str()); }

void send_log_lines_to_window() { set_log_sink(hand_to_window); }

void show_log_lines_in(LogView* view) {
    shown_in.store(view);
    drain_queue(nullptr);
}
