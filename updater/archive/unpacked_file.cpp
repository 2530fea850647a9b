#include "unpacked_file.h"

#include "updater/files/file_time.h"
#include "updater/platform/files.h"
#include "updater/platform/fs_path.h"

#include <filesystem>

namespace fs = std::filesystem;

UnpackedFile::UnpackedFile(std::string final_path, std::optional<unsigned> permission_bits)
    : final_path_(std::move(final_path)),
      // Created with its final bits: a file that is not to be writable can still be written
      // through this handle, and the umask applies as to any new file.
      temp_(final_path_, permission_bits.value_or(0666)) {}

void UnpackedFile::write(std::span<const char> bytes) {
    temp_.write(std::string_view(bytes.data(), bytes.size()));
}

void UnpackedFile::commit(std::optional<std::int64_t> modified) {
    temp_.close();
    // After the last write, which would move it again.
    if (modified) {
        fs::last_write_time(fs_path(temp_.path()), file_time_of(*modified));
    }
    // No write-through here: the installation is flushed to disk once, before the record
    // claims the new version, rather than once per member.
    move_file_replacing(temp_.path(), final_path_);
    temp_.placed();
}

void place_unpacked_file(const std::string& file, const std::string& final_path,
                         std::optional<unsigned> bits, std::optional<std::int64_t> modified) {
    if (modified) {
        fs::last_write_time(fs_path(file), file_time_of(*modified));
    }
    if (bits) {
        fs::permissions(fs_path(file), static_cast<fs::perms>(*bits & 0777),
                        fs::perm_options::replace);
    }
    move_file_replacing(file, final_path);
}
