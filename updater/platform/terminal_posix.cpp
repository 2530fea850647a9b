/*
 * Asks POSIX isatty() about standard output's descriptor, where 1 means a terminal.
 */
#include "terminal.h"

#include <unistd.h>

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }
