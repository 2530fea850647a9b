/*
 * Probes the X server that DISPLAY names over a short-lived connection of its own.
 */
#include "display.h"

#include <FL/x.H>
#include <X11/Xlib.h>

bool display_available() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    XCloseDisplay(display);
    return true;
}

void open_display() { fl_open_display(); }
