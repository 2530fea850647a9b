#pragma once

#include <memory>
#include <optional>
#include <string>

// An exclusive lock on a file, held by this process until the FileLock goes. The system
// releases it when the process ends, a killed one too, so a lock is never stale and nothing
// has to guess whether its holder still lives.
class FileLock {
public:
    // Takes the lock on `path`, creating the file when it is missing. The file is never
    // removed, so every run locks the same file. A link at `path` is not followed. Returns
    // nothing when another process (or another FileLock) holds the lock. Throws
    // std::system_error when the file cannot be opened or locked for another reason.
    static std::optional<FileLock> try_take(const std::string& path);

    FileLock(FileLock&&) noexcept;
    FileLock& operator=(FileLock&&) noexcept;
    ~FileLock();

private:
    struct Held;  // the open file, as the system knows it
    explicit FileLock(std::unique_ptr<Held> held);
    std::unique_ptr<Held> held_;
};
