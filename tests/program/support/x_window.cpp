/*
 * Lets a test act on the program's windows from outside, over its own Xlib connection. A test
 * first gets a window id from find_window(), which polls until the window shows or the limit
 * passes, and hands that id to the other methods. Those that send requests flush or sync before
 * they return, since Xlib otherwise may keep a request in its buffer.
 */
#include "x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <stdexcept>
#include <thread>

struct XClient::Connection {
    Display* display = nullptr;
};

namespace {

std::string title_of(Display* display, Window window) {
    char* name = nullptr;
    std::string title;
    // Xlib allocates the name, so it is copied before XFree. A window without a name yields an
    // empty title.
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

bool is_viewable(Display* display, Window window) {
    XWindowAttributes attributes;
    // IsViewable is stricter than mapped: the window's ancestors must be mapped too.
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

}  // namespace

XClient::XClient() : connection_(new Connection) {
    connection_->display = XOpenDisplay(nullptr);
    if (connection_->display == nullptr) {
        // The destructor does not run when the constructor throws, so the holder is freed here.
        delete connection_;
        throw std::runtime_error("no X display for the window tests");
    }
}

XClient::~XClient() {
    XCloseDisplay(connection_->display);
    delete connection_;
}

std::optional<unsigned long> XClient::find_window(const std::string& title,
                                                  std::chrono::milliseconds limit) {
    Display* display = connection_->display;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The body runs before the deadline is tested, so even a limit of zero gives one full search.
    // The pause after a failed search can carry the call about 50 ms past the limit.
    do {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // This lists the direct children of the root and does not descend, so a window nested
        // inside another one is not found.
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            std::optional<unsigned long> found;
            for (unsigned int i = 0; i < count && !found; ++i) {
                if (title_of(display, children[i]) == title &&
                    is_viewable(display, children[i])) {
                    found = children[i];
                }
            }
            if (children != nullptr) {
                XFree(children);
            }
            if (found) {
                return found;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

XClient::Size XClient::size_of(unsigned long window) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(connection_->display, window, &attributes) == 0) {
        throw std::runtime_error("window is gone");
    }
    return {attributes.width, attributes.height};
}

void XClient::request_close(unsigned long window) {
    Display* display = connection_->display;
    XEvent event{};
    // Format 32 makes the server treat the data as longs: the protocol's atom, then a timestamp.
    // The message is a request, so the program decides how and when it closes.
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

void XClient::press_escape(unsigned long window) {
    Display* display = connection_->display;
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    // Fake key events go to whichever window has the focus, so the focus change must have reached
    // the server before the first of them.
    XSync(display, False);
    const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
    XTestFakeKeyEvent(display, escape, True, CurrentTime);
    // Without the release the server would go on treating Escape as held down.
    XTestFakeKeyEvent(display, escape, False, CurrentTime);
    XSync(display, False);
}

void XClient::kill_client(unsigned long window) {
    XKillClient(connection_->display, window);
    XSync(connection_->display, False);
}
