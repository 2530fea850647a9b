#pragma once

// Whether a graphical display can be opened. Asked before the toolkit touches the display,
// because the toolkit ends the process when it cannot open one.
bool display_available();

// Opens the toolkit's connection to the display, so fonts can be measured before the first
// window exists.
void open_display();
