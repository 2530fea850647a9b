#pragma once

// Lets the C library read the local time zone once rather than at every conversion. With no
// TZ in the environment, glibc looks at /etc/localtime again for each mktime(), and libzip
// makes one call per member it lists: thousands of file-system lookups an archive. Naming
// the very file it reads by default keeps every result the same. Does nothing when TZ is
// set, or where the library keeps the zone anyway (Windows). Call it first thing in main(),
// before any thread exists: it changes the environment.
void read_time_zone_once();
