#pragma once

// Whether standard output is an interactive terminal (a progress line makes sense there).
bool stdout_is_terminal();
