#include "file_links.h"

#include <fcntl.h>
#include <unistd.h>

bool link_same_file(const std::string& existing, const std::string& link) {
    // Without AT_SYMLINK_FOLLOW a link at `existing` is linked itself.
    return ::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, link.c_str(), 0) == 0;
}
