/*
 * Creates a temporary file, appends to it through stdio and, in commit(), syncs it, closes it and
 * moves it to the final path. file_ is null once closed, so write(), restart() and a second
 * commit() then throw. committed_ is set last, so the destructor still removes the temporary file
 * after a commit() that failed halfway.
 */
#include "atomic_file.h"

#include "fs_path.h"
#include "platform/files.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string random_suffix() {
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device source;
    std::string suffix;
    for (int i = 0; i < 12; ++i) {
        suffix += digits[source() % 16];
    }
    return suffix;
}

}  // namespace

std::string temp_path_beside(const std::string& final_path) {
    return final_path + ".part-" + random_suffix();
}

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

AtomicFile::AtomicFile(std::string final_path) : final_path_(std::move(final_path)) {
    for (int attempt = 0; attempt < 16 && file_ == nullptr; ++attempt) {
        temp_path_ = temp_path_beside(final_path_);
        file_ = create_new_file(temp_path_);
        // Only a name already taken is worth another try with new digits; other errors end the
        // loop at once.
        if (file_ == nullptr && errno != EEXIST) {
            break;
        }
    }
    if (file_ == nullptr) {
        fail("cannot create " + temp_path_);
    }
}

AtomicFile::~AtomicFile() {
    close();
    if (!committed_) {
        std::error_code ignored;
        fs::remove(fs_path(temp_path_), ignored);
    }
}

void AtomicFile::write(std::string_view bytes) {
    if (file_ == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        fail("cannot write " + temp_path_);
    }
    size_ += bytes.size();
}

void AtomicFile::restart() {
    // Buffered bytes must leave stdio before the truncation, or a later flush would put them into
    // the emptied file.
    if (file_ == nullptr || std::fflush(file_) != 0) {
        fail("cannot write " + temp_path_);
    }
    std::error_code error;
    fs::resize_file(fs_path(temp_path_), 0, error);
    if (error) {
        throw std::system_error(error, "cannot truncate " + temp_path_);
    }
    // Without this the next write would land at the old position, after a gap of zeros.
    std::rewind(file_);
    size_ = 0;
}

void AtomicFile::commit() {
    if (file_ == nullptr) {
        fail("cannot write " + temp_path_);
    }
    sync_file(file_);
    close();
    std::error_code error;
    // With no regular file at the final path, the temporary one keeps the permissions it was
    // created with.
    const fs::file_status old = fs::status(fs_path(final_path_), error);
    if (!error && fs::is_regular_file(old)) {
        fs::permissions(fs_path(temp_path_), old.permissions(), error);
        if (error) {
            throw std::system_error(error, "cannot set the permissions of " + temp_path_);
        }
    }
    replace_file(temp_path_, final_path_);
    committed_ = true;
}

void AtomicFile::close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}
