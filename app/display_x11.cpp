#include "display.h"

#include <X11/Xlib.h>

bool display_available() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    XCloseDisplay(display);
    return true;
}
