/*
 * Asks the C runtime about stdout's descriptor, where any nonzero answer means yes.
 */
#include "terminal.h"

#include <cstdio>
#include <io.h>

bool stdout_is_terminal() { return ::_isatty(::_fileno(stdout)) != 0; }
