/*
 * Keeps a record of files unpacked ahead of the central directory and gives each out at most once,
 * to a member whose listed data matches. add() only appends and notes when offsets stop rising;
 * the first lookup after that sorts, then searches by data offset. The public methods of
 * EarlyMembers take the mutex, and find() relies on its caller holding it. EarlyFiles turns a
 * member's index into its extent and passes the call on.
 */
#include "early_members.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>

void EarlyMembers::add(std::uint64_t data_offset, const EarlyMember& member) {
    // "a/b/m1" splits into the folder "a/b/" and the name "m1"; a path without a separator gets an
    // empty folder. Joining the two again gives the exact path.
    const std::size_t slash = member.file.find_last_of("/\\");
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view folder = std::string_view(member.file).substr(0, name_at);
    const std::string_view name = std::string_view(member.file).substr(name_at);
    if (name.size() > std::numeric_limits<std::uint16_t>::max()) {
        return;  // no such name is made; the member is simply unpacked as usual
    }
    const std::lock_guard lock(mutex_);
    // Compared with the last folder only: a run of files in one folder shares an entry, and
    // returning to an earlier folder merely stores it again.
    if (folders_.empty() || folders_.back() != folder) {
        folders_.emplace_back(folder);
    }
    // Equal offsets leave the list sorted, since they already stand in the order added.
    if (!members_.empty() && members_.back().data_offset > data_offset) {
        sorted_ = false;
    }
    // names_.size() is read before the name is appended, so it is where this name begins: after
    // "m1", the next member gets 2.
    members_.push_back(Member{data_offset, member.compressed_size, member.size, names_.size(),
                              member.crc, static_cast<std::uint32_t>(folders_.size() - 1),
                              static_cast<std::uint16_t>(name.size()), member.method, false});
    names_.append(name);
}

bool EarlyMembers::empty() const {
    const std::lock_guard lock(mutex_);
    return members_.empty();
}

void EarlyMembers::clear() {
    const std::lock_guard lock(mutex_);
    members_.clear();
    members_.shrink_to_fit();
    folders_.clear();
    names_.clear();
    names_.shrink_to_fit();
    sorted_ = true;
}

// Members added for the same data later replace those added before them: the stable sort
// keeps them in the order added, and the last one counts.
EarlyMembers::Member* EarlyMembers::find(std::uint64_t data_offset) const {
    if (!sorted_) {
        std::stable_sort(members_.begin(), members_.end(), [](const Member& a, const Member& b) {
            return a.data_offset < b.data_offset;
        });
        sorted_ = true;
    }
    // For offsets 40, 90, 90 a search for 90 ends past the last one, and the entry before that is
    // the 90 added last. Once that one is taken the answer is null, not the older 90. The pointer
    // holds only under the lock, as a later add() or sort moves members.
    const auto after = std::upper_bound(
        members_.begin(), members_.end(), data_offset,
        [](std::uint64_t offset, const Member& member) { return offset < member.data_offset; });
    if (after == members_.begin() || std::prev(after)->data_offset != data_offset ||
        std::prev(after)->taken) {
        return nullptr;
    }
    return &*std::prev(after);
}

// The sizes and CRC-32 must agree with both records of the member. A compressed size missing from
// `info` is left to the extent, but a missing size refuses the match.
bool EarlyMembers::listed_alike(const Member& early, const ZipDataExtent& extent,
                                const ZipMemberInfo& info) const {
    return early.compressed_size == extent.compressed_size &&
           (!info.compressed_size || *info.compressed_size == early.compressed_size) &&
           info.size && *info.size == early.size && info.method == early.method &&
           info.crc == early.crc && extent.crc == early.crc;
}

bool EarlyMembers::has(const ZipDataExtent& extent, const ZipMemberInfo& info) const {
    const std::lock_guard lock(mutex_);
    const Member* found = find(extent.data_offset);
    return found != nullptr && listed_alike(*found, extent, info);
}

std::optional<std::string> EarlyMembers::take(const ZipDataExtent& extent,
                                              const ZipMemberInfo& info) {
    const std::lock_guard lock(mutex_);
    Member* found = find(extent.data_offset);
    if (found == nullptr || !listed_alike(*found, extent, info)) {
        return std::nullopt;
    }
    // Marked only after the match, so a refused member does not use the file up.
    found->taken = true;
    return folders_[found->folder] + names_.substr(found->name_begin, found->name_size);
}

// An index beyond the extents throws std::out_of_range, here and in take().
bool EarlyFiles::has(std::uint64_t index, const ZipMemberInfo& info) const {
    return members_.has(extents_.at(index), info);
}

std::optional<std::string> EarlyFiles::take(std::uint64_t index, const ZipMemberInfo& info) const {
    return members_.take(extents_.at(index), info);
}
