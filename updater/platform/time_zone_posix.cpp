#include "time_zone.h"

#include <cstdlib>

void read_time_zone_once() {
    // ":" before a path: the zone file itself, as glibc reads it when TZ is unset.
    ::setenv("TZ", ":/etc/localtime", 0);
}
