#pragma once

#include <chrono>
#include <optional>
#include <string>

// A test's own connection to the X server, speaking the parts of a window manager that the
// tests need: finding a top-level window by title, reading its size, asking it to close,
// typing a key into it, and cutting its program off the display.
class XClient {
public:
    XClient();  // throws when no display can be opened
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    struct Size {
        int width = 0;
        int height = 0;
    };

    // The top-level window with exactly this title, once it is mapped.
    std::optional<unsigned long> find_window(const std::string& title,
                                             std::chrono::milliseconds limit);
    Size size_of(unsigned long window);
    // Sends WM_DELETE_WINDOW, as a window manager does for the title bar's close button.
    void request_close(unsigned long window);
    // Gives the window the keyboard focus and presses and releases Escape.
    void press_escape(unsigned long window);
    // Closes the connection of the program that made the window, as the X server does when
    // a session ends.
    void kill_client(unsigned long window);

private:
    struct Connection;
    Connection* connection_;
};
