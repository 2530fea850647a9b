#include "unpacked_file.h"

#include "atomic_file.h"
#include "fs_path.h"
#include "platform/files.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

fs::file_time_type file_time(std::int64_t seconds_since_1970) {
    const auto since_1970 = std::chrono::sys_seconds(std::chrono::seconds(seconds_since_1970));
    return fs::file_time_type::clock::from_sys(since_1970);
}

}  // namespace

UnpackedFile::UnpackedFile(std::string final_path, std::optional<unsigned> permission_bits)
    : final_path_(std::move(final_path)) {
    // Created with its final bits: a file that is not to be writable can still be written
    // through this handle, and the umask applies as to any new file.
    NewTemporaryFile created = create_temporary_beside(final_path_, permission_bits.value_or(0666));
    temp_path_ = std::move(created.path);
    file_ = created.file;
}

UnpackedFile::~UnpackedFile() {
    close();
    if (!committed_) {
        std::error_code ignored;
        fs::remove(fs_path(temp_path_), ignored);
    }
}

void UnpackedFile::write(std::span<const char> bytes) {
    if (file_ == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        fail("cannot write " + temp_path_);
    }
}

void UnpackedFile::commit(std::optional<std::int64_t> modified) {
    if (file_ == nullptr) {
        fail("cannot write " + temp_path_);
    }
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
        fail("cannot write " + temp_path_);
    }
    // After the last write, which would move it again.
    if (modified) {
        fs::last_write_time(fs_path(temp_path_), file_time(*modified));
    }
    // No write-through here: the installation is flushed to disk once, before the record
    // claims the new version, rather than once per member.
    move_file_replacing(temp_path_, final_path_);
    committed_ = true;
}

void UnpackedFile::close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}
