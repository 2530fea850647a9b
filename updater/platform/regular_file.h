#pragma once

#include <string>

// Opening a file by name to read it, where only a regular file will do. A FIFO would make a
// plain open wait for a writer for ever, a device may never end, and a folder or a socket has
// no content to read: each counts as unreadable. The open itself never waits, and what is
// checked is the opened handle, so nothing swapped in at that name between a check and the
// open is ever read.

// Opens the file at `path` (UTF-8, links followed) for binary reading and returns a file
// descriptor (on Windows one of the C runtime's, over the file's handle), or -1 with
// `failure` set to why not: the system's reason ("No such file or directory") or what stands
// there ("a FIFO, not a regular file").
int open_regular_file(const std::string& path, std::string& failure);

// Closes a descriptor open_regular_file returned.
void close_regular_file(int descriptor);
