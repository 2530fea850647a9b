#include "display.h"

// A Windows desktop session always has a display.
bool display_available() { return true; }
