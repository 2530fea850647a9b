#pragma once

#include "updater/archive/archive_index.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class AtomicFile;
class DownloadObserver;

// How a member of an earlier archive is recognised as one of the index's.
enum class MemberCheck {
    // By the CRC-32 and compressed size its archive's directory lists: nothing is read
    // before the writing, so each reused byte is read once; the caller's check of the whole
    // archive's digest is the only check.
    listing,
    // Also by the SHA-256 of its compressed bytes, read for that first: a damaged member is
    // fetched rather than spoiling the archive.
    sha256,
};

// Where bytes of the archive may already lie on this machine.
struct RebuildSources {
    // Earlier ZIP archives (the installed copy...): a member whose compressed bytes have the
    // index's CRC-32 and size, and its SHA-256 when `member_check` asks for it, is taken from
    // there.
    std::vector<std::string> old_archives;
    // Downloads cut short: the first bytes of some archive, perhaps this one. A member that
    // lies wholly inside one, at the index's offset and with the index's SHA-256, is taken.
    std::vector<std::string> partials;
    // How members of the old archives are recognised; those of partials always by their
    // SHA-256, since nothing else lists them.
    MemberCheck member_check = MemberCheck::sha256;
};

// Appends bytes [file.size(), end) of the archive to `file` from the server (one request,
// retries aside). `file` is the request's own, beginning at its first byte (see
// AtomicFile::first_byte). Called for one request after the other on a thread of the
// rebuild's own, ahead of the writing; the observer given to rebuild_archive is told of the
// fetched bytes when they are written into the archive, in order, so the fetch must not tell
// it. Throws on failure.
using RangeFetch = std::function<void(AtomicFile& file, std::uint64_t end)>;

// A source that offered nothing, with the reason, for a log line: an old archive that is not
// a ZIP archive, a partial that cannot be read.
struct SkippedSource {
    std::string path;
    std::string reason;
};

struct RebuildReport {
    std::uint64_t reused = 0;    // bytes taken from old archives and partials
    std::uint64_t reused_from_partials = 0;  // of those, the bytes taken from partials
    std::uint64_t fetched = 0;   // bytes fetched from the server
    std::uint64_t literal = 0;   // bytes taken from the index
    unsigned requests = 0;
    std::vector<SkippedSource> skipped;
    // Whether a member was taken on its listing alone (MemberCheck::listing): a digest that
    // then differs may be a damaged earlier archive, worth a rebuild that checks each member.
    bool unchecked = false;
};

// The rebuild cannot go on; the text says why, for the log line before the full download.
// The sources skipped so far come along, so they are logged also when nothing was reused.
class RebuildAbandoned : public std::runtime_error {
public:
    explicit RebuildAbandoned(const std::string& why, std::vector<SkippedSource> skipped = {})
        : std::runtime_error(why), skipped_(std::move(skipped)) {}
    const std::vector<SkippedSource>& skipped() const { return skipped_; }

private:
    std::vector<SkippedSource> skipped_;
};

// Reused bytes ended early or could not be read while the archive was written: with members
// taken on their listing alone, a damaged earlier archive; a rebuild that checks each member
// first would fetch them instead.
class ReusedBytesUnreadable : public RebuildAbandoned {
public:
    using RebuildAbandoned::RebuildAbandoned;
};

// Writes the archive `index` describes into `out` (empty), from the index's literal bytes,
// members found in `sources` (checked as `sources.member_check` says before they are used)
// and ranges fetched with `fetch` (ahead of the writing, see RangesAhead), telling
// `observer` (when given) of every byte written, in order. Throws RebuildAbandoned when no
// member can be reused (before writing anything), when the index does not add up or its
// literal bytes cannot be read, ReusedBytesUnreadable when a source ended early; lets `fetch`'s
// errors and `out`'s through. The result is only as good as the index and the sources: the
// caller checks the archive's digest.
RebuildReport rebuild_archive(const ArchiveIndex& index, const std::string& index_path,
                              const RebuildSources& sources, AtomicFile& out,
                              const RangeFetch& fetch, DownloadObserver* observer);
