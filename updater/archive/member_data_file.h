#pragma once

#include "compression_method.h"
#include "raw_source.h"
#include "zip_archive.h"
#include "zip_central_directory.h"
#include "updater/files/regular_file_stream.h"

#include <cstdint>
#include <istream>
#include <span>
#include <string>

// The archive file opened for one thread, handing out members' data as the archive holds it
// from where the archive's layout (read_zip_layout) places it. A second thread unpacking an
// archive reads it this way rather than through a libzip handle of its own: libzip keeps
// every member's record for as long as an archive is open, several hundred bytes a member,
// and a second handle would hold them all twice.
class MemberDataFile {
public:
    // Throws ZipError when the file cannot be opened. `path` is UTF-8.
    explicit MemberDataFile(const std::string& path);

    // One member's data, read through this file: one reader at a time. A stored member's
    // CRC-32 is checked at its end, as libzip checks it, with libzip's words ("member
    // <name>: CRC error").
    class Reader : public RawSource {
    public:
        std::size_t read(std::span<char> buffer) override;

    private:
        friend class MemberDataFile;
        Reader(std::istream& in, const ZipDataExtent& extent, const ZipMemberInfo& info)
            : in_(in), next_(extent.data_offset), left_(extent.compressed_size),
              name_(info.name), stored_(info.method == stored_method), listed_crc_(info.crc) {}

        std::istream& in_;
        std::uint64_t next_;
        std::uint64_t left_;
        std::string name_;
        bool stored_;
        std::uint32_t listed_crc_;
        std::uint32_t crc_ = 0;
    };

    // The data of the member `info` that lies at `extent`.
    Reader open(const ZipDataExtent& extent, const ZipMemberInfo& info) { return Reader(in_, extent, info); }

private:
    RegularFileStream in_;
};
