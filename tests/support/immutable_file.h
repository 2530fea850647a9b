#pragma once

#include <filesystem>

// Marks a file immutable (what `chattr +i` does): nobody, root included, can replace,
// rename, remove or write it. The mark is taken off again when the object goes away, so the
// test's folder can be removed. Linux, root only, on file systems that keep the flag (ext4;
// tmpfs since Linux 6.0).
class ImmutableFile {
public:
    // Throws std::runtime_error with the system's reason when the mark cannot be set.
    explicit ImmutableFile(std::filesystem::path path);
    ~ImmutableFile();
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

    // Takes the mark off now.
    void release();

private:
    std::filesystem::path path_;
    bool set_ = false;
};
