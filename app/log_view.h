#pragma once

#include <string_view>

#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Editor.H>

#include <memory>

// Owns the view's text. A base listed before the editor, so the text outlives the editor's
// own destructor, which still uses it.
struct LogText {
    std::unique_ptr<Fl_Text_Buffer> owned_text = std::make_unique<Fl_Text_Buffer>();
};

// The window's log view: an editable multi-line text area sized in characters and lines of
// its font, without scroll bars, wrapping long lines at its right edge.
class LogView : private LogText, public Fl_Text_Editor {
public:
    LogView(int x, int y, int columns, int lines);

    // Adds text at the very end without moving the view.
    void append(std::string_view text);
};

// From now on, lines that any thread logs are handed to the window's thread, where they wait
// until a view is shown (show_log_lines_in). Installs the log sink: call it on the window's
// thread, after Fl::lock() and before any other thread that logs exists, so no line is lost
// however long the window takes to appear.
void send_log_lines_to_window();

// Shows the lines that waited and every later one in `view`; call it on the window's
// thread. Pass nullptr before `view` goes away: later lines then wait again.
void show_log_lines_in(LogView* view);
