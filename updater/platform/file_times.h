#pragma once

#include <string>

// A file's access and modification times, kept to the precision the file system offers.
// Taken before a file is read (reading moves the access time) and set on its copy.
struct FileTimes {
    long long access_seconds = 0;
    long accessed_nanoseconds = 0;
    long long modification_seconds = 0;
    long modified_nanoseconds = 0;
};

// The times of the file at `path`, links followed. Throws std::system_error.
FileTimes read_file_times(const std::string& path);

// Sets both times of the file at `path`. Throws std::system_error.
void set_file_times(const std::string& path, const FileTimes& times);
