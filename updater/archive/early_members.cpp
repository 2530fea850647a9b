#include "early_members.h"

#include <utility>

namespace {

bool listed_alike(const EarlyMember& early, const ZipDataExtent& extent,
                  const ZipMemberInfo& info) {
    return early.compressed_size == extent.compressed_size &&
           (!info.compressed_size || *info.compressed_size == early.compressed_size) &&
           info.size && *info.size == early.size && info.method == early.method &&
           info.crc == early.crc && extent.crc == early.crc;
}

}  // namespace

void EarlyMembers::add(std::uint64_t data_offset, EarlyMember member) {
    const std::lock_guard lock(mutex_);
    members_.insert_or_assign(data_offset, std::move(member));
}

bool EarlyMembers::empty() const {
    const std::lock_guard lock(mutex_);
    return members_.empty();
}

void EarlyMembers::clear() {
    const std::lock_guard lock(mutex_);
    members_.clear();
}

bool EarlyMembers::has(const ZipDataExtent& extent, const ZipMemberInfo& info) const {
    const std::lock_guard lock(mutex_);
    const auto found = members_.find(extent.data_offset);
    return found != members_.end() && listed_alike(found->second, extent, info);
}

std::optional<std::string> EarlyMembers::take(const ZipDataExtent& extent,
                                              const ZipMemberInfo& info) {
    const std::lock_guard lock(mutex_);
    const auto found = members_.find(extent.data_offset);
    if (found == members_.end() || !listed_alike(found->second, extent, info)) {
        return std::nullopt;
    }
    std::string file = std::move(found->second.file);
    members_.erase(found);
    return file;
}

std::optional<EarlyFiles> EarlyFiles::for_archive(const std::string& zip_file,
                                                  EarlyMembers* early, std::uint64_t member_count) {
    if (early == nullptr || early->empty()) {
        return std::nullopt;
    }
    try {
        ZipLayout layout = read_zip_layout(zip_file);
        if (layout.members.size() == member_count) {
            return EarlyFiles(*early, std::move(layout.members));
        }
    } catch (const ZipError&) {
    }
    return std::nullopt;
}

bool EarlyFiles::has(std::uint64_t index, const ZipMemberInfo& info) const {
    return members_.has(extents_.at(index), info);
}

std::optional<std::string> EarlyFiles::take(std::uint64_t index, const ZipMemberInfo& info) const {
    return members_.take(extents_.at(index), info);
}
