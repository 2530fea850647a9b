/*
 * Carries out the file operations with POSIX calls and a few Linux ones, reporting failure as each
 * function's contract asks: through errno, a false or empty result, or an exception. Data written
 * through a stdio stream passes two layers on its way to the disk, the stream's buffer and the
 * kernel's cache, so the functions that take a stream flush it before they call the kernel. The
 * functions share no state.
 */
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

std::FILE* create_new_file(const std::string& path, unsigned permission_bits) {
    // O_EXCL refuses a name that exists, a link included, so no existing file is opened here. The
    // mask keeps bits beyond 0777, such as set-user-ID, out of the mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          static_cast<mode_t>(permission_bits & 0777));
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        // close and unlink may overwrite errno, so fdopen's reason is kept for the caller. The
        // file removed is the one just created.
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = error;
    }
    return file;
}

// Read from the process's status rather than set and restored with umask(), which would
// give a file another thread creates meanwhile the wrong bits.
std::optional<unsigned> process_umask() {
    // Where the file cannot be opened, the loop gets no line and the result is nothing.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                // The digits are octal and stoul skips the blank before them: "0022" gives 18,
                // which is 022.
                return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

void sync_file(std::FILE* file) {
    // fsync covers only what has reached the kernel, so the stream's buffer has to go first.
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot write to disk");
    }
}

void start_writing_out(std::FILE* file, std::uint64_t from, std::uint64_t to) {
#ifdef __linux__
    // An empty range is kept from the call, which takes a length of 0 to mean up to the end of the
    // file; with `to` below `from` the unsigned difference would wrap.
    if (to > from && std::fflush(file) == 0) {
        ::sync_file_range(::fileno(file), static_cast<off_t>(from), static_cast<off_t>(to - from),
                          SYNC_FILE_RANGE_WRITE);
    }
#else
    (void)file, (void)from, (void)to;
#endif
}

void replace_file(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot replace " + to);
    }
}

bool move_file_replacing(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    // rename does not copy between file systems; it fails with EXDEV and leaves both names as they
    // were.
    if (errno == EXDEV) {
        return false;
    }
    throw std::system_error(errno, std::generic_category(), "cannot replace " + to);
}

bool move_folder_where_absent(const std::string& from, const std::string& to) {
#ifdef __linux__
    // RENAME_NOREPLACE: a folder that appeared at `to` meanwhile is never replaced, as a
    // plain rename would replace an empty one.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
#else
    (void)from, (void)to;
    return false;
#endif
}

void flush_to_disk(const std::string& folder, const PathSequence& /*files*/) {
    // One flush of the whole file system costs far less than one per file.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + folder);
    }
    // syncfs flushes the file system that holds the open descriptor, so the folder stands for
    // everything below it on that file system.
    const int result = ::syncfs(fd);
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        throw std::system_error(error, std::generic_category(), "cannot write to disk below " + folder);
    }
}

void write_out_file_system(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

EntryKind entry_kind(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    // A missing path may set `error` as well, so this test has to come before the one that throws.
    if (status.type() == std::filesystem::file_type::not_found) {
        return EntryKind::none;
    }
    if (error) {
        throw std::filesystem::filesystem_error("cannot look at", path, error);
    }
    return status.type() == std::filesystem::file_type::directory ? EntryKind::folder
                                                                   : EntryKind::other;
}

void remove_entry_itself(const std::string& path) {
    // unlink() removes a link, not its target.
    if (::unlink(path.c_str()) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot remove " + path);
    }
}
