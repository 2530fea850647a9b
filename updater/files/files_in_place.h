#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// Files of an unpacked folder that are a second name of the very file the installation holds
// at the same place, whose content and permission bits are already the new ones: a merge
// leaves that file where it is and only gives it its new modification time (seconds since
// 1970-01-01 UTC; nothing: left as it is). Keyed by the unpacked file's path, as the merge
// reaches it: the source folder, "/", the path below it.
using FilesInPlace = std::map<std::string, std::optional<std::int64_t>>;
