/*
 * Reads and sets a file's access and modification times with stat and utimensat, which both count
 * in seconds and nanoseconds, so values pass through without conversion; a failure throws with
 * errno's reason.
 */
#include "file_times.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

FileTimes read_file_times(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot read the times of " + path);
    }
    return FileTimes{info.st_atim.tv_sec, info.st_atim.tv_nsec, info.st_mtim.tv_sec,
                     info.st_mtim.tv_nsec};
}

void set_file_times(const std::string& path, const FileTimes& times) {
    // utimensat takes the access time first and the modification time second.
    const struct timespec both[2] = {
        {static_cast<time_t>(times.access_seconds), times.accessed_nanoseconds},
        {static_cast<time_t>(times.modification_seconds), times.modified_nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), both, 0) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot set the times of " + path);
    }
}
