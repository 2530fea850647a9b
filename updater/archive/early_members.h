#pragma once

#include "zip_archive.h"
#include "zip_central_directory.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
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
//
// Kept compactly, since an archive may hold 100,000 members: each folder the files lie in
// once, the files' names one after another in one text, and the members in a list sorted
// once when first looked up (they arrive nearly in order), about fifty bytes a member beside
// its file's name.
class EarlyMembers {
public:
    void add(std::uint64_t data_offset, const EarlyMember& member);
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
    struct Member {
        std::uint64_t data_offset;
        std::uint64_t compressed_size;
        std::uint64_t size;
        std::uint64_t name_begin;  // in names_
        std::uint32_t crc;
        std::uint32_t folder;  // in folders_
        std::uint16_t name_size;
        std::uint16_t method;
        bool taken;
    };

    // The member added last for `data_offset` that is still there, or null. Under the lock.
    Member* find(std::uint64_t data_offset) const;
    bool listed_alike(const Member& early, const ZipDataExtent& extent,
                      const ZipMemberInfo& info) const;

    mutable std::mutex mutex_;
    mutable std::vector<Member> members_;
    mutable bool sorted_ = true;
    std::vector<std::string> folders_;  // each ending with its separator
    std::string names_;
};

// The members unpacked early, matched with an archive's members through its central
// directory's record of where each member's data lies.
class EarlyFiles {
public:
    // `extents` is the archive's layout (read_zip_layout), one per member in libzip's order;
    // both must outlive this object.
    EarlyFiles(EarlyMembers& members, const std::vector<ZipDataExtent>& extents)
        : members_(members), extents_(extents) {}

    // EarlyMembers::has and take for the member of libzip's index `index`.
    bool has(std::uint64_t index, const ZipMemberInfo& info) const;
    std::optional<std::string> take(std::uint64_t index, const ZipMemberInfo& info) const;

private:
    EarlyMembers& members_;
    const std::vector<ZipDataExtent>& extents_;
};
