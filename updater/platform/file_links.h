#pragma once

#include <string>

// Gives the file `existing` the second name `link` (both UTF-8, on one file system): the
// same file under both names, so removing either name leaves the file under the other.
// `existing` itself is linked, never what a link there leads to. Returns false, changing
// nothing, when the system will not: another file system, one without such links, or
// Windows (see the Windows implementation). Never throws.
bool link_same_file(const std::string& existing, const std::string& link);

