/*
 * Puts an archive together front to back from three kinds of bytes: literals out of the index
 * file, members found on this machine and ranges that are fetched. The index is checked first,
 * since the later steps do unguarded arithmetic on its offsets. The search for sources then
 * decides which members are missing, the missing ones become the planned requests, and a single
 * pass over the members writes everything in order. One buffer serves the search and then the
 * writer.
 */
#include "archive_rebuild.h"

#include "member_sources.h"
#include "range_plan.h"
#include "ranges_ahead.h"
#include "rebuild_writer.h"
#include "source_file.h"

#include "updater/files/atomic_file.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Enough to keep the disk busy, small beside any archive.
constexpr std::size_t copy_buffer_bytes = 256 * 1024;

// read_archive_index checks an index read from a file; one made otherwise is checked here, so
// that no offset below can overflow or run backwards.
void check_index(const ArchiveIndex& index) {
    // End of the previous member: each member must start at or after it, which makes the members
    // sorted and disjoint.
    std::uint64_t at = 0;
    std::uint64_t member_bytes = 0;
    for (const IndexedMember& member : index.members) {
        // The size is compared first so that the subtraction cannot wrap. In an archive of 100
        // bytes, a member of 20 at offset 90 is refused because 90 > 80.
        if (member.offset < at || member.size > index.archive_size ||
            member.offset > index.archive_size - member.size) {
            throw RebuildAbandoned("the index's members overlap or leave the archive at byte " +
                                   std::to_string(member.offset));
        }
        at = member.offset + member.size;
        member_bytes += member.size;
    }
    // Disjoint members inside the archive cannot sum to more than its size, so this difference is
    // never negative.
    if (index.literal_size != index.archive_size - member_bytes) {
        throw RebuildAbandoned("the index's sizes do not add up");
    }
}

std::unique_ptr<SourceFile> open_literals(const ArchiveIndex& index, const std::string& path) {
    std::unique_ptr<SourceFile> file;
    try {
        file = std::make_unique<SourceFile>(path);
    } catch (const std::runtime_error& error) {
        throw RebuildAbandoned(std::string("the index's literal bytes: ") + error.what());
    }
    // Compared by subtraction, as in check_index, because adding offset and size could overflow.
    if (index.literal_offset > file->size() ||
        index.literal_size > file->size() - index.literal_offset) {
        throw RebuildAbandoned("the index " + path + " ends before its literal bytes do");
    }
    return file;
}

// Gives the ranges in ascending order, as the index lists its members; the planner subtracts
// neighbouring offsets and relies on that. Empty members need no bytes and are left out.
std::vector<ByteRange> missing_ranges(const ArchiveIndex& index, const FoundSources& found) {
    std::vector<ByteRange> missing;
    for (std::size_t at = 0; at < index.members.size(); ++at) {
        const IndexedMember& member = index.members[at];
        if (member.size > 0 && !found.members[at]) {
            missing.push_back({member.offset, member.offset + member.size});
        }
    }
    return missing;
}

// The stretches of the archive in order: literal bytes before each member, the member, the
// literal bytes after the last.
void write_in_order(const ArchiveIndex& index, SourceFile& literals, FoundSources& found,
                    RebuildWriter& writer, RebuildReport& report) {
    std::uint64_t at = 0;
    // Literals lie back to back in the index file, so this moves on by literal lengths only. In an
    // archive of 100 bytes with members [10, 30) and [40, 90), the stretches [0, 10), [30, 40) and
    // [90, 100) take 30 bytes in a row from literal_offset.
    std::uint64_t literal_at = index.literal_offset;
    auto cover_literal = [&](std::uint64_t end) {
        FileBytes bytes(literals, literal_at);
        report.literal += writer.cover(at, end, &bytes);
        literal_at += end - at;
        at = end;
    };
    for (std::size_t member = 0; member < index.members.size(); ++member) {
        const IndexedMember& indexed = index.members[member];
        cover_literal(indexed.offset);
        at = indexed.offset + indexed.size;
        // The source pointer is null for a member that was not found.
        const std::uint64_t reused =
            writer.cover(indexed.offset, at, found.members[member].get());
        report.reused += reused;
        if (found.in_partial[member]) {
            report.reused_from_partials += reused;
        }
    }
    cover_literal(index.archive_size);
}

}  // namespace

RebuildReport rebuild_archive(const ArchiveIndex& index, const std::string& index_path,
                              const RebuildSources& sources, AtomicFile& out,
                              const RangeFetch& fetch, DownloadObserver* observer) {
    if (out.size() != 0) {
        throw std::invalid_argument("an archive is rebuilt into an empty file");
    }
    check_index(index);
    const std::unique_ptr<SourceFile> literals = open_literals(index, index_path);
    std::vector<char> buffer(copy_buffer_bytes);
    FoundSources found = find_member_sources(index, sources, buffer);
    RebuildReport report;
    // Copied before the check below, so that the exception can carry the reasons too.
    report.skipped = found.skipped;
    report.unchecked = found.unchecked;
    if (!found.reuses_any()) {
        throw RebuildAbandoned("nothing in the installed copy can be reused", report.skipped);
    }
    // Planned only after the search, which has settled what is missing.
    const std::vector<ByteRange> requests = plan_range_requests(missing_ranges(index, found));
    RangesAhead fetched(requests, fetch, out.final_path());
    RebuildWriter writer(out, observer, buffer, requests, fetched);
    write_in_order(index, *literals, found, writer, report);
    report.fetched = writer.fetched();
    report.requests = writer.requests_made();
    if (out.size() != index.archive_size) {
        throw RebuildAbandoned("the rebuilt archive has " + std::to_string(out.size()) +
                               " bytes, not the index's " + std::to_string(index.archive_size));
    }
    return report;
}
