#pragma once

// Whether a graphical display can be opened. Asked before the toolkit touches the display,
// because the toolkit ends the process when it cannot open one.
bool display_available();
