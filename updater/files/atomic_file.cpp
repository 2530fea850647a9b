#include "atomic_file.h"

#include "updater/platform/files.h"
#include "updater/platform/fs_path.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr char suffix_digits[] = "0123456789abcdef";
constexpr std::size_t suffix_length = 12;

std::string random_suffix() {
    std::random_device source;
    std::string suffix;
    for (std::size_t i = 0; i < suffix_length; ++i) {
        suffix += suffix_digits[source() % 16];
    }
    return suffix;
}

}  // namespace

std::string temp_path_beside(const std::string& final_path) {
    return final_path + ".part-" + random_suffix();
}

namespace {

bool is_temporary_name_of(const std::string& name, const std::string& final_name) {
    const std::string prefix = final_name + ".part-";
    return name.size() == prefix.size() + suffix_length && name.starts_with(prefix) &&
           name.find_first_not_of(suffix_digits, prefix.size()) == std::string::npos;
}

}  // namespace

void remove_leftover_temporaries(const std::string& final_path) {
    const fs::path path = fs_path(final_path);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string final_name = utf8_text(path.filename());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (is_temporary_name_of(utf8_text(entry.path().filename()), final_name)) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
}

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& final_path, unsigned permission_bits) {
    // A name taken already (another writer's, or a leftover) is simply drawn again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        path_ = temp_path_beside(final_path);
        file_ = create_new_file(path_, permission_bits);
        if (file_ != nullptr || errno != EEXIST) {
            break;
        }
    }
    if (file_ == nullptr) {
        fail("cannot create " + path_);
    }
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

void TemporaryFile::write(std::string_view bytes) {
    if (file_ == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        fail("cannot write " + path_);
    }
}

void TemporaryFile::truncate() {
    if (file_ == nullptr || std::fflush(file_) != 0) {
        fail("cannot write " + path_);
    }
    std::error_code error;
    fs::resize_file(fs_path(path_), 0, error);
    if (error) {
        throw std::system_error(error, "cannot truncate " + path_);
    }
    std::rewind(file_);
}

void TemporaryFile::sync() {
    if (file_ == nullptr) {
        fail("cannot write " + path_);
    }
    sync_file(file_);
}

void TemporaryFile::close() {
    if (file_ == nullptr) {
        fail("cannot write " + path_);
    }
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
        fail("cannot write " + path_);
    }
}

AtomicFile::AtomicFile(std::string final_path)
    : final_path_(std::move(final_path)), temp_(final_path_) {}

void AtomicFile::write(std::string_view bytes) {
    temp_.write(bytes);
    size_ += bytes.size();
}

void AtomicFile::restart() {
    temp_.truncate();
    size_ = 0;
}

void AtomicFile::commit() {
    temp_.sync();
    temp_.close();
    std::error_code error;
    const fs::file_status old = fs::status(fs_path(final_path_), error);
    if (!error && fs::is_regular_file(old)) {
        fs::permissions(fs_path(temp_.path()), old.permissions(), error);
        if (error) {
            throw std::system_error(error, "cannot set the permissions of " + temp_.path());
        }
    }
    replace_file(temp_.path(), final_path_);
    temp_.placed();
}
