/*
 * Does nothing on Windows, so callers need no platform check.
 */
#include "time_zone.h"

void read_time_zone_once() {}
