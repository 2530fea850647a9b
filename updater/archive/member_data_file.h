#pragma once

#include "raw_source.h"
#include "zip_central_directory.h"

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <utility>

// The archive file opened for one thread, handing out members' data as the archive holds it
// from where the archive's layout (read_zip_layout) places it. A second thread unpacking an
// archive reads it this way rather than through a libzip handle of its own: libzip keeps
// every member's record for as long as an archive is open, several hundred bytes a member,
// and a second handle would hold them all twice.
class MemberDataFile {
public:
    // Throws ZipError when the file cannot be opened. `path` is UTF-8.
    explicit MemberDataFile(const std::string& path);

    // One member's data, read through this file: one reader at a time.
    class Reader : public RawSource {
    public:
        std::size_t read(std::span<char> buffer) override;

    private:
        friend class MemberDataFile;
        Reader(std::ifstream& in, const ZipDataExtent& extent, std::string name)
            : in_(in), next_(extent.data_offset), left_(extent.compressed_size),
              name_(std::move(name)) {}

        std::ifstream& in_;
        std::uint64_t next_;
        std::uint64_t left_;
        std::string name_;
    };

    // The data of the member `name` that lies at `extent`.
    Reader open(const ZipDataExtent& extent, std::string name) { return Reader(in_, extent, std::move(name)); }

private:
    std::ifstream in_;
};
