#pragma once

#include "zip_archive.h"
#include "zip_central_directory.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// A member unpacked from the archive's bytes as they arrived, found by its local header
// before the central directory was there to say what the archive holds.
struct EarlyMember {
    std::string file;  // what it was unpacked into, checked against the local header's size and CRC-32
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
};

// The members unpacked early, by where their data starts in the archive. The local headers
// they were found by may lie: the central directory stays the authority, and a file is
// handed out only for a member it lists with exactly those bytes.
class EarlyMembers {
public:
    void add(std::uint64_t data_offset, EarlyMember member);
    bool empty() const;
    // Forgets every member; their files stay where they are.
    void clear();

    // The file unpacked from the data the central directory places at `extent` for the member
    // `info`, when one was unpacked from exactly those bytes with the same method, size and
    // CRC-32: it then holds what unpacking that member would write. Each file is handed out
    // once; a second member listing the same data is unpacked as usual. Safe to call from
    // several threads.
    std::optional<std::string> take(const ZipDataExtent& extent, const ZipMemberInfo& info);
    // Whether take() would hand out a file for the member now.
    bool has(const ZipDataExtent& extent, const ZipMemberInfo& info) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, EarlyMember> members_;
};

// The members unpacked early, matched with an archive's members through its central
// directory's record of where each member's data lies.
class EarlyFiles {
public:
    // Nothing when `early` is null or empty, or when the archive's records cannot be read
    // that way or list another number of members than `member_count`: the archive is then
    // unpacked as usual.
    static std::optional<EarlyFiles> for_archive(const std::string& zip_file, EarlyMembers* early,
                                                 std::uint64_t member_count);

    // EarlyMembers::has and take for the member of libzip's index `index`.
    bool has(std::uint64_t index, const ZipMemberInfo& info) const;
    std::optional<std::string> take(std::uint64_t index, const ZipMemberInfo& info) const;

private:
    EarlyFiles(EarlyMembers& members, std::vector<ZipDataExtent> extents)
        : members_(members), extents_(std::move(extents)) {}

    EarlyMembers& members_;
    std::vector<ZipDataExtent> extents_;
};
