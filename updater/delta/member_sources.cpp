/*
 * Matches the index's members against local files and records, per member, an object that can read
 * its compressed bytes again later. Old archives are searched first and partials second, and a
 * member once found is not replaced, so earlier sources win. FoundSources owns the opened files,
 * and the member objects refer to them, so it must live until the archive is written.
 */
#include "member_sources.h"

#include "updater/trust/sha256_stream.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace {

// The members not yet found, by CRC-32 and compressed size.
using WantedMembers = std::multimap<std::pair<std::uint32_t, std::uint64_t>, std::size_t>;

// Made anew for each archive, so members that earlier ones supplied are no longer looked up.
WantedMembers wanted_members(const ArchiveIndex& index, const FoundSources& found) {
    WantedMembers wanted;
    for (std::size_t at = 0; at < index.members.size(); ++at) {
        const IndexedMember& member = index.members[at];
        if (member.size > 0 && !found.members[at]) {
            wanted.emplace(std::pair(member.crc, member.size), at);
        }
    }
    return wanted;
}

// Returns nothing when the bytes end early or cannot be read, which callers treat as no match.
std::optional<Sha256Bytes> digest_of(ArchiveBytes& bytes, std::uint64_t size,
                                     std::span<char> buffer) {
    Sha256Stream sha;
    if (!bytes.read(0, size, buffer, [&](std::string_view piece) { sha.update(piece); })) {
        return std::nullopt;
    }
    return sha.digest();
}

// A member of the old archive can stand for several of the index (equal files): its digest
// is summed once for all of them, when it is summed at all.
void take_from_archive(const ArchiveIndex& index, const ZipArchive& archive,
                       const std::string& path, MemberCheck check, FoundSources& found,
                       std::span<char> buffer) {
    const WantedMembers wanted = wanted_members(index, found);
    for (std::uint64_t member = 0; member < archive.member_count(); ++member) {
        ZipMemberInfo info;
        try {
            info = archive.member(member);
        } catch (const ZipError&) {
            // One unreadable entry costs only itself; the rest of the archive is still searched.
            continue;
        }
        if (!info.compressed_size) {
            continue;
        }
        // Looked up before anything is read, so only members whose CRC-32 and size match are ever
        // hashed.
        const auto [first, last] = wanted.equal_range(std::pair(info.crc, *info.compressed_size));
        if (first == last) {
            continue;
        }
        // Stays empty only for MemberCheck::listing, since a failed digest skips the member;
        // below, an empty digest therefore means taken on its listing.
        std::optional<Sha256Bytes> digest;
        if (check == MemberCheck::sha256) {
            ZipMemberBytes bytes(archive, path, member);
            digest = digest_of(bytes, *info.compressed_size, buffer);
            if (!digest) {
                continue;
            }
        }
        // If members 3 and 7 of the index are equal files, one old member fills both, each with
        // its own reader object.
        for (auto candidate = first; candidate != last; ++candidate) {
            const std::size_t at = candidate->second;
            // The map is not updated during the loop, so a member filled by an earlier entry of
            // this same archive has to be passed over here.
            if (!found.members[at] && (!digest || index.members[at].sha256 == *digest)) {
                found.members[at] = std::make_unique<ZipMemberBytes>(archive, path, member);
                found.unchecked = found.unchecked || !digest;
            }
        }
    }
}

void take_from_partial(const ArchiveIndex& index, SourceFile& file, FoundSources& found,
                       std::span<char> buffer) {
    for (std::size_t at = 0; at < index.members.size(); ++at) {
        const IndexedMember& member = index.members[at];
        // The offset is tested first so that the subtraction cannot wrap. With a partial of 1000
        // bytes, a member of 200 at offset 900 is skipped because only 100 remain.
        if (member.size == 0 || found.members[at] || member.offset > file.size() ||
            member.size > file.size() - member.offset) {
            continue;
        }
        FileBytes bytes(file, member.offset);
        // An empty optional compares unequal to any digest, so an unreadable stretch is not taken.
        if (digest_of(bytes, member.size, buffer) == member.sha256) {
            found.members[at] = std::make_unique<FileBytes>(file, member.offset);
            found.in_partial[at] = true;
        }
    }
}

void search_old_archives(const ArchiveIndex& index, const RebuildSources& sources,
                         FoundSources& found, std::span<char> buffer) {
    for (const std::string& path : sources.old_archives) {
        try {
            // Kept before any member points into it, also when a later one cannot be read.
            found.archives.push_back(std::make_unique<ZipArchive>(path));
            take_from_archive(index, *found.archives.back(), path, sources.member_check, found,
                              buffer);
        } catch (const ZipError& error) {
            // Members already taken from this archive stay in use, so a path can be listed as
            // skipped and still supply bytes.
            found.skipped.push_back({path, error.what()});
        }
    }
}

void search_partials(const ArchiveIndex& index, const RebuildSources& sources,
                     FoundSources& found, std::span<char> buffer) {
    for (const std::string& path : sources.partials) {
        try {
            // Held by pointer, so the references in FileBytes stay valid when the vector grows or
            // FoundSources is moved.
            found.partials.push_back(std::make_unique<SourceFile>(path));
            take_from_partial(index, *found.partials.back(), found, buffer);
        } catch (const std::runtime_error& error) {
            found.skipped.push_back({path, error.what()});
        }
    }
}

}  // namespace

bool FoundSources::reuses_any() const {
    return std::any_of(members.begin(), members.end(),
                       [](const auto& bytes) { return bytes != nullptr; });
}

FoundSources find_member_sources(const ArchiveIndex& index, const RebuildSources& sources,
                                 std::span<char> buffer) {
    FoundSources found;
    // Both lists get their full length now because the searches assign by member index; each entry
    // starts as not found.
    found.members.resize(index.members.size());
    found.in_partial.resize(index.members.size());
    search_old_archives(index, sources, found, buffer);
    search_partials(index, sources, found, buffer);
    return found;
}
