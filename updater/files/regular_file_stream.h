#pragma once

#include <istream>
#include <memory>
#include <streambuf>
#include <string>

// A regular file read by name, as a binary std::istream that can seek: what std::ifstream
// would read, except that anything else at that name (a FIFO, a socket, a device, a folder)
// counts as unreadable, found so without waiting (see updater/platform/regular_file.h).
class RegularFileStream : public std::istream {
public:
    // Opens the file at `path` (UTF-8). When it cannot be opened, or is no regular file, the
    // stream starts failed (`!stream`) and failure() tells why.
    explicit RegularFileStream(const std::string& path);
    ~RegularFileStream() override;
    RegularFileStream(const RegularFileStream&) = delete;
    RegularFileStream& operator=(const RegularFileStream&) = delete;

    // Why the file could not be opened ("No such file or directory", "a FIFO, not a regular
    // file"); empty once it is open.
    const std::string& failure() const { return failure_; }

private:
    std::unique_ptr<std::streambuf> file_;
    std::string failure_;
};
