#pragma once

#include "archive_rebuild.h"
#include "member_bytes.h"
#include "source_file.h"

#include "updater/archive/zip_archive.h"

#include <memory>
#include <span>
#include <vector>

// What the sources on this machine hold of an archive's members.
struct FoundSources {
    // Kept open: the members' bytes are read from them again when the archive is written.
    std::vector<std::unique_ptr<ZipArchive>> archives;
    std::vector<std::unique_ptr<SourceFile>> partials;
    // One per member of the index, in its order: where its compressed data lies, checked
    // as the sources' MemberCheck says; nothing when it must be fetched.
    std::vector<std::unique_ptr<ArchiveBytes>> members;
    // One per member of the index: whether it was found in a partial, for the log line that
    // names the sources used.
    std::vector<bool> in_partial;
    std::vector<SkippedSource> skipped;
    bool unchecked = false;  // a member was taken on its listing alone

    bool reuses_any() const;
};

// Looks for each member of `index` (empty members aside) in the old archives, by the CRC-32
// and size their directories list (and the SHA-256 of their bytes, with MemberCheck::sha256),
// then in the partials, at the member's offset, by the SHA-256 of their bytes. A source that
// cannot be opened, or is not a ZIP archive, is skipped with the reason; a member whose bytes
// are read for their SHA-256 and cannot be is not taken.
FoundSources find_member_sources(const ArchiveIndex& index, const RebuildSources& sources,
                                 std::span<char> buffer);
