#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The whole content of the file at `path` (UTF-8), or nothing with `reason` set ("cannot
// open PATH: ..." or "cannot read PATH: ...") when it cannot be opened or read. Only a
// regular file is read: a FIFO, a socket, a device or a folder is refused at once ("cannot
// open PATH: a FIFO, not a regular file"), never waited for. Stops after
// `limit` + 1 bytes, enough for the caller to tell that the file is larger than the limit.
std::optional<std::string> read_file_bytes(const std::string& path, std::string& reason,
                                           std::uint64_t limit = UINT64_MAX - 1);
