#include "file_links.h"

// Windows refuses to remove any name of a file that is open without delete sharing, as a
// running program is: a second name in the working folder could then outlive the update.
// So files are always written anew there.
bool link_same_file(const std::string& /*existing*/, const std::string& /*link*/) { return false; }
