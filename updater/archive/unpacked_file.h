#pragma once

#include "updater/files/atomic_file.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// One unpacked member on its way to its place: written under a temporary name beside its
// final path and moved there only once complete, so the final path holds either what was
// there before or the whole member. Unlike AtomicFile it does not wait for the disk (the
// caller flushes once for everything) and gives the file the member's own bits and time.
// Without commit() the temporary file is removed when the object goes away.
class UnpackedFile {
public:
    // Creates the temporary file with `permission_bits` (less the umask's; a new file's
    // usual bits when nothing is given). `final_path` is UTF-8. Throws std::system_error.
    UnpackedFile(std::string final_path, std::optional<unsigned> permission_bits);

    // Appends bytes. Throws std::system_error.
    void write(std::span<const char> bytes);

    // Closes the file, gives it the modification time `modified` (seconds since 1970-01-01
    // UTC) if any, and moves it over the final path. Throws std::system_error or
    // std::filesystem::filesystem_error; the final path is then untouched.
    void commit(std::optional<std::int64_t> modified);

private:
    std::string final_path_;
    TemporaryFile temp_;
};

// Moves `file`, a complete member unpacked elsewhere on the same file system, over
// `final_path`, as UnpackedFile::commit would: with the modification time `modified` if any,
// and the permission bits `bits` when given (else it keeps its own). Throws
// std::system_error or std::filesystem::filesystem_error; the final path is then untouched.
void place_unpacked_file(const std::string& file, const std::string& final_path,
                         std::optional<unsigned> bits, std::optional<std::int64_t> modified);
