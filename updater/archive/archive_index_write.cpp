// Writing an index: the archive is cut into its members' compressed data, where its central
// directory places them, and the literal bytes around them. The archive is read twice, once
// to sum the digests that the member records carry and once to copy the literal bytes after
// those records, so that memory stays flat however large the archive is.

#include "archive_index.h"

#include "archive_index_format.h"
#include "zip_archive.h"
#include "zip_central_directory.h"

#include "updater/files/atomic_file.h"
#include "updater/files/regular_file_stream.h"
#include "updater/trust/sha256_stream.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// The layout read by hand must be the one libzip reads, the reader that unpacks the archive:
// where they disagree, the archive is ambiguous and gets no index.
void check_against_libzip(const ZipArchive& archive, const ZipLayout& layout) {
    if (archive.member_count() != layout.members.size()) {
        throw ZipError("libzip reads " + std::to_string(archive.member_count()) +
                       " members, the central directory lists " +
                       std::to_string(layout.members.size()));
    }
    for (std::size_t i = 0; i < layout.members.size(); ++i) {
        const ZipMemberInfo info = archive.member(i);
        const ZipDataExtent& extent = layout.members[i];
        if (info.compressed_size != extent.compressed_size || info.crc != extent.crc) {
            throw ZipError("member " + info.name +
                           ": libzip reads another compressed size or CRC-32 than its central "
                           "header holds");
        }
    }
}

// The members ordered by where their data lies, which must be disjoint and within the archive.
std::vector<IndexedMember> members_by_offset(const ZipLayout& layout) {
    std::vector<IndexedMember> members;
    members.reserve(layout.members.size());
    for (const ZipDataExtent& extent : layout.members) {
        members.push_back({extent.data_offset, extent.compressed_size, extent.crc, {}});
    }
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.offset < b.offset; });
    std::uint64_t end_of_previous = 0;
    for (const IndexedMember& member : members) {
        if (member.offset < end_of_previous) {
            throw ZipError("members' data overlap at byte " + std::to_string(member.offset));
        }
        if (member.size > layout.archive_size || member.offset > layout.archive_size - member.size) {
            throw ZipError("a member's data at byte " + std::to_string(member.offset) +
                           " runs past the archive's end");
        }
        end_of_previous = member.offset + member.size;
    }
    return members;
}

// The archive's bytes in pieces small enough to keep memory flat.
class ArchiveBytes {
public:
    // Throws ZipError when the archive is no longer `size` bytes long.
    ArchiveBytes(const std::string& path, std::uint64_t size)
        : in_(path) {
        if (!in_) {
            throw ZipError("cannot open the archive: " + in_.failure());
        }
        if (static_cast<std::uint64_t>(in_.seekg(0, std::ios::end).tellg()) != size) {
            throw ZipError("the archive changed while it was read");
        }
    }

    void each_piece(std::uint64_t offset, std::uint64_t size,
                    const std::function<void(std::string_view)>& take) {
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        while (size > 0) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer_.size()));
            if (!in_.read(buffer_.data(), static_cast<std::streamsize>(count))) {
                throw ZipError("the archive could not be read, or it changed while it was read");
            }
            take(std::string_view(buffer_.data(), count));
            size -= count;
        }
    }

private:
    RegularFileStream in_;
    std::vector<char> buffer_ = std::vector<char>(1 << 20);
};

constexpr std::size_t literal_bytes = SIZE_MAX;

// Calls `take` for each stretch of the archive in order, with the offset, the size and the
// number of the member whose data it is, or literal_bytes.
void each_stretch(const ArchiveIndex& index,
                  const std::function<void(std::uint64_t, std::uint64_t, std::size_t)>& take) {
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < index.members.size(); ++i) {
        const IndexedMember& member = index.members[i];
        if (member.offset > at) {
            take(at, member.offset - at, literal_bytes);
        }
        take(member.offset, member.size, i);
        at = member.offset + member.size;
    }
    if (index.archive_size > at) {
        take(at, index.archive_size - at, literal_bytes);
    }
}

void sum_digests(ArchiveBytes& bytes, ArchiveIndex& index) {
    Sha256Stream archive_sha;
    Sha256Stream member_sha;
    each_stretch(index, [&](std::uint64_t offset, std::uint64_t size, std::size_t member) {
        member_sha.reset();
        bytes.each_piece(offset, size, [&](std::string_view piece) {
            archive_sha.update(piece);
            member_sha.update(piece);
        });
        if (member != literal_bytes) {
            index.members[member].sha256 = member_sha.digest();
        }
    });
    index.archive_sha256 = archive_sha.digest();
}

void write_index(ArchiveBytes& bytes, const ArchiveIndex& index, const std::string& index_path) {
    AtomicFile out(index_path);
    out.write(encode_index_header(index));
    for (const IndexedMember& member : index.members) {
        out.write(encode_index_member(member));
    }
    each_stretch(index, [&](std::uint64_t offset, std::uint64_t size, std::size_t member) {
        if (member == literal_bytes) {
            bytes.each_piece(offset, size, [&](std::string_view piece) { out.write(piece); });
        }
    });
    out.commit();
}

ArchiveIndex index_without_digests(const std::string& archive_path) {
    const ZipArchive archive(archive_path);
    const ZipLayout layout = read_zip_layout(archive_path);
    check_against_libzip(archive, layout);
    ArchiveIndex index;
    index.archive_size = layout.archive_size;
    index.members = members_by_offset(layout);
    std::uint64_t member_bytes = 0;
    for (const IndexedMember& member : index.members) {
        member_bytes += member.size;
    }
    index.literal_size = layout.archive_size - member_bytes;
    index.literal_offset =
        index_header_bytes + std::uint64_t{index.members.size()} * index_member_bytes;
    return index;
}

// The index's size follows from the layout alone, so one that no program would read is
// refused before the archive's data is read and before anything is written.
void check_size(const ArchiveIndex& index, const std::string& archive_path) {
    const std::uint64_t index_bytes = index.literal_offset + index.literal_size;
    const std::uint64_t limit = max_index_bytes_for(index.archive_size);
    if (index_bytes > limit) {
        throw IndexTooLarge(archive_path + ": its index would be " + std::to_string(index_bytes) +
                            " bytes, more than the " + std::to_string(limit) +
                            " bytes allowed for an archive of " +
                            std::to_string(index.archive_size) + " bytes");
    }
}

}  // namespace

ArchiveIndex write_archive_index(const std::string& archive_path, const std::string& index_path) {
    try {
        ArchiveIndex index = index_without_digests(archive_path);
        if (index.members.size() > UINT32_MAX) {
            throw ZipError("more members than an index can list");
        }
        check_size(index, archive_path);
        ArchiveBytes bytes(archive_path, index.archive_size);
        sum_digests(bytes, index);
        write_index(bytes, index, index_path);
        return index;
    } catch (const ZipError& error) {
        throw ZipError(archive_path + ": " + error.what());
    }
}
