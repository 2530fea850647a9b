// Reading an index: every field is checked before the index is trusted, since it comes from
// a server; the file's length is weighed against the limit for its archive, and a member
// count against the file's length, before anything is allocated for them.

#include "archive_index.h"

#include "archive_index_format.h"
#include "little_endian.h"

#include "updater/files/regular_file_stream.h"

#include <cerrno>
#include <system_error>

namespace {

std::string system_reason(const std::string& what) {
    const int error = errno;
    return error != 0 ? what + ": " + std::generic_category().message(error) : what;
}

// Up to `count` bytes from where `in` stands; fewer only at the end of the file.
std::string read_up_to(std::istream& in, std::size_t count) {
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    if (in.bad()) {
        throw IndexError(system_reason("it cannot be read"));
    }
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void check_magic_and_version(std::string_view start) {
    if (!start.starts_with(index_magic)) {
        throw IndexError("it is not an index");
    }
    if (start.size() < index_magic.size() + 2) {
        throw IndexError("it is truncated in its header");
    }
    const std::uint16_t version = load_u16(start, index_magic.size());
    if (version != index_format_version) {
        throw IndexError("unknown version " + std::to_string(version));
    }
}

// The length that the header's counts call for: the header, the member records and the
// literal bytes, exactly.
void check_length(std::uint64_t length, std::uint32_t member_count, ArchiveIndex& index) {
    if (member_count > (length - index_header_bytes) / index_member_bytes) {
        throw IndexError("it lists " + std::to_string(member_count) + " members, more than its " +
                         std::to_string(length) + " bytes can hold");
    }
    index.literal_offset = index_header_bytes + std::uint64_t{member_count} * index_member_bytes;
    const std::uint64_t literal_room = length - index.literal_offset;
    if (index.literal_size > literal_room) {
        throw IndexError("it is truncated: " + std::to_string(index.literal_size) +
                         " literal bytes listed, " + std::to_string(literal_room) + " present");
    }
    if (index.literal_size < literal_room) {
        throw IndexError(std::to_string(literal_room - index.literal_size) +
                         " trailing bytes after the literal bytes");
    }
}

// Ordered by offset, disjoint, within the archive, and with the literal bytes making up
// exactly the archive's size.
void check_members(const ArchiveIndex& index) {
    std::uint64_t end_of_previous = 0;
    std::uint64_t member_bytes = 0;
    for (std::size_t i = 0; i < index.members.size(); ++i) {
        const IndexedMember& member = index.members[i];
        if (i > 0 && member.offset < index.members[i - 1].offset) {
            throw IndexError("members out of order at byte " + std::to_string(member.offset));
        }
        if (member.offset < end_of_previous) {
            throw IndexError("members overlap at byte " + std::to_string(member.offset));
        }
        if (member.size > index.archive_size || member.offset > index.archive_size - member.size) {
            throw IndexError("a member at byte " + std::to_string(member.offset) +
                             " ends outside the archive's " + std::to_string(index.archive_size) +
                             " bytes");
        }
        end_of_previous = member.offset + member.size;
        member_bytes += member.size;
    }
    if (index.literal_size != index.archive_size - member_bytes) {
        throw IndexError("sizes do not add up: " + std::to_string(member_bytes) +
                         " member bytes and " + std::to_string(index.literal_size) +
                         " literal bytes for an archive of " +
                         std::to_string(index.archive_size));
    }
}

}  // namespace

ArchiveIndex read_archive_index(const std::string& path) {
    RegularFileStream in(path);
    if (!in) {
        throw IndexError("it cannot be opened: " + in.failure());
    }
    errno = 0;
    const std::streamoff end = in.seekg(0, std::ios::end).tellg();
    in.seekg(0);
    if (end < 0 || !in) {
        throw IndexError(system_reason("it cannot be read"));
    }
    const auto length = static_cast<std::uint64_t>(end);

    const std::string header = read_up_to(in, index_header_bytes);
    check_magic_and_version(header);
    if (length > max_index_bytes) {
        throw IndexError("it is larger than " + std::to_string(max_index_bytes) + " bytes");
    }
    if (header.size() < index_header_bytes) {
        throw IndexError("it is truncated in its header");
    }
    std::uint32_t member_count = 0;
    ArchiveIndex index = decode_index_header(header, member_count);
    // Judged on the header alone, before the member records are read: the archive size is
    // unchecked yet, but it can raise the limit no higher than max_index_bytes.
    if (length > max_index_bytes_for(index.archive_size)) {
        throw IndexError("it is " + std::to_string(length) + " bytes, more than the " +
                         std::to_string(max_index_bytes_for(index.archive_size)) +
                         " bytes allowed for an archive of " + std::to_string(index.archive_size) +
                         " bytes");
    }
    check_length(length, member_count, index);

    index.members.reserve(member_count);
    for (std::uint32_t i = 0; i < member_count; ++i) {
        const std::string record = read_up_to(in, index_member_bytes);
        if (record.size() < index_member_bytes) {
            throw IndexError("it is truncated in its member list");  // the file shrank
        }
        index.members.push_back(decode_index_member(record));
    }
    check_members(index);
    return index;
}
