#include "atomic_file.h"

#include "updater/platform/files.h"
#include "updater/platform/fs_path.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Short and the same length for every target, so it fits wherever the target's name does. The
// leading dot keeps it out of ordinary listings on Linux; the program's name and ".part" tell
// whoever finds one what it is. A product is not expected to ship a file named like this.
constexpr std::string_view temporary_prefix = ".update-";
constexpr std::string_view temporary_suffix = ".part";
constexpr char random_digits[] = "0123456789abcdef";
constexpr std::size_t random_length = 12;

// How much a large file may hold that the disk has not been asked to write yet. The disk then
// writes it while the rest is still arriving or being rebuilt, so the sync before the file is
// placed waits for the last few megabytes instead of the whole file.
constexpr std::uint64_t write_out_step = 8 * 1024 * 1024;

// A download arrives in pieces of 16 KiB or less; gathered, it reaches the file system in
// one write for every eight of them.
constexpr std::size_t write_buffer_size = 128 * 1024;

// One generator per thread, seeded once from the system's entropy: making a
// std::random_device costs a trip through the processor's identification (cpuid, which a
// virtual machine traps) or the kernel, and every unpacked member needs a name. The names
// only need to differ from other runs' and other threads'; one taken anyway is drawn again.
std::mt19937_64& name_generator() {
    thread_local std::mt19937_64 generator = [] {
        std::random_device source;
        std::seed_seq seed{source(), source(), source(), source(),
                           source(), source(), source(), source()};
        return std::mt19937_64(seed);
    }();
    return generator;
}

std::string random_temporary_name() {
    static_assert(4 * random_length <= 64, "one draw gives every hexadecimal digit");
    std::uint64_t bits = name_generator()();
    std::string name(temporary_prefix);
    for (std::size_t i = 0; i < random_length; ++i, bits >>= 4) {
        name += random_digits[bits & 15];
    }
    name += temporary_suffix;
    return name;
}

// Only lower-case digits: an upper-case twin is not a name this program makes, and Windows
// would take it for the same file as its lower-case one.
bool is_temporary_name(std::string_view name) {
    if (name.size() != temporary_prefix.size() + random_length + temporary_suffix.size() ||
        !name.starts_with(temporary_prefix) || !name.ends_with(temporary_suffix)) {
        return false;
    }
    const std::string_view random_part = name.substr(temporary_prefix.size(), random_length);
    return random_part.find_first_not_of(random_digits) == std::string_view::npos;
}

// The form earlier versions gave a temporary file: the target's name, ".part-" and twelve
// random lower-case hexadecimal digits. Such a leftover of a run killed under an earlier
// version goes as the newer form does.
bool is_older_temporary_name_of(std::string_view name, std::string_view final_name) {
    constexpr std::string_view older_suffix = ".part-";
    if (name.size() != final_name.size() + older_suffix.size() + random_length ||
        !name.starts_with(final_name) || name.substr(final_name.size(), older_suffix.size()) != older_suffix) {
        return false;
    }
    return name.substr(name.size() - random_length).find_first_not_of(random_digits) ==
           std::string_view::npos;
}

fs::path folder_of(const std::string& final_path) {
    const fs::path path = fs_path(final_path);
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

}  // namespace

std::string temp_path_beside(const std::string& final_path) {
    // A bare name gets a bare one: both lie in the current folder.
    return utf8_text(fs_path(final_path).parent_path() / random_temporary_name());
}

void remove_leftover_temporaries(const std::string& final_path) {
    const std::string final_name = utf8_text(fs_path(final_path).filename());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_of(final_path), error)) {
        std::error_code ignored;
        const std::string name = utf8_text(entry.path().filename());
        // A folder or a link of that name is no file of ours.
        if ((is_temporary_name(name) || is_older_temporary_name_of(name, final_name)) &&
            entry.symlink_status(ignored).type() == fs::file_type::regular) {
            fs::remove(entry.path(), ignored);
        }
    }
}

TemporaryFile::TemporaryFile(const std::string& final_path, unsigned permission_bits)
    : final_path_(final_path) {
    // A name taken already (another writer's, or a leftover) is simply drawn again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        path_ = temp_path_beside(final_path);
        file_ = create_new_file(path_, permission_bits);
        if (file_ != nullptr || errno != EEXIST) {
            break;
        }
    }
    if (file_ == nullptr) {
        fail("cannot create a temporary file for ");
    }
}

void TemporaryFile::fail(const std::string& doing) const {
    throw std::system_error(errno, std::generic_category(), doing + final_path_);
}

TemporaryFile::~TemporaryFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    if (!placed_) {
        std::error_code ignored;
        fs::remove(fs_path(path_), ignored);
    }
}

void TemporaryFile::buffer_writes(std::size_t bytes) {
    buffer_ = std::make_unique_for_overwrite<char[]>(bytes);
    if (file_ == nullptr || std::setvbuf(file_, buffer_.get(), _IOFBF, bytes) != 0) {
        fail("cannot write ");
    }
}

void TemporaryFile::write(std::string_view bytes) {
    if (file_ == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        fail("cannot write ");
    }
    written_ += bytes.size();
    if (written_ - written_out_ >= write_out_step) {
        start_writing_out(file_, written_out_, written_);
        written_out_ = written_;
    }
}

void TemporaryFile::flush() {
    if (file_ == nullptr || std::fflush(file_) != 0) {
        fail("cannot write ");
    }
}

void TemporaryFile::truncate() {
    if (file_ == nullptr || std::fflush(file_) != 0) {
        fail("cannot write ");
    }
    std::error_code error;
    fs::resize_file(fs_path(path_), 0, error);
    if (error) {
        throw std::system_error(error, "cannot truncate " + final_path_);
    }
    std::rewind(file_);
    written_ = 0;
    written_out_ = 0;
}

void TemporaryFile::sync() {
    if (file_ == nullptr) {
        fail("cannot write ");
    }
    sync_file(file_);
}

void TemporaryFile::close() {
    if (file_ == nullptr) {
        fail("cannot write ");
    }
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
        fail("cannot write ");
    }
}

AtomicFile::AtomicFile(std::string final_path) : AtomicFile(std::move(final_path), 0) {}

AtomicFile::AtomicFile(std::string final_path, std::uint64_t first_byte)
    : final_path_(std::move(final_path)), temp_(final_path_), first_byte_(first_byte),
      size_(first_byte) {
    temp_.buffer_writes(write_buffer_size);
}

void AtomicFile::write(std::string_view bytes) {
    temp_.write(bytes);
    size_ += bytes.size();
}

void AtomicFile::restart() {
    temp_.truncate();
    size_ = first_byte_;
}

void AtomicFile::commit() {
    temp_.sync();
    temp_.close();
    std::error_code error;
    const fs::file_status old = fs::status(fs_path(final_path_), error);
    if (!error && fs::is_regular_file(old)) {
        fs::permissions(fs_path(temp_.path()), old.permissions(), error);
        if (error) {
            throw std::system_error(error, "cannot set the permissions of " + final_path_);
        }
    }
    replace_file(temp_.path(), final_path_);
    temp_.placed();
}
