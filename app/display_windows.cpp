#include "display.h"

// FLTK declares its display call for Windows among its internals only.
#define FL_INTERNALS
#include <FL/x.H>

// A Windows desktop session always has a display.
bool display_available() { return true; }

void open_display() { fl_open_display(); }
