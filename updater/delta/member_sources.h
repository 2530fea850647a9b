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
    // against the index's SHA-256; nothing when it must be fetched.
    std::vector<std::unique_ptr<ArchiveBytes>> members;
    std::vector<SkippedSource> skipped;

    bool reuses_any() const;
};

// Looks for each member of `index` (empty members aside) in the old archives, by the CRC-32
// and size their directories list, then in the partials, at the member's offset. Only bytes
// whose SHA-256 matches the index's are taken. A source that cannot be opened, or is not a
// ZIP archive, is skipped with the reason; a member that cannot be read is not taken.
FoundSources find_member_sources(const ArchiveIndex& index, const RebuildSources& sources,
                                 std::span<char> buffer);
