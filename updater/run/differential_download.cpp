#include "differential_download.h"

#include "rebuild_sources.h"
#include "sha256_while_downloading.h"
#include "updater/archive/archive_index.h"
#include "updater/delta/archive_rebuild.h"
#include "updater/files/atomic_file.h"
#include "updater/files/disk_space.h"
#include "updater/log/log.h"
#include "updater/net/connection_share.h"
#include "updater/net/download_range.h"
#include "updater/platform/fs_path.h"
#include "updater/text/human_size.h"
#include "updater/trust/digest.h"
#include "updater/trust/sha256_stream.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Why this archive is downloaded whole rather than rebuilt.
class Declined : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The index the manifest names for `entry`: nothing when it names none, so a manifest
// without indexes runs exactly as before. Its name ends with ".index", so it can take the
// place of neither the archive nor the manifest in the working folder.
std::optional<std::string> index_entry_for(const Json& update_inf, const std::string& entry) {
    if (!update_inf.is_object() || !update_inf.contains("index")) {
        return std::nullopt;
    }
    const Json& indexes = update_inf["index"];
    if (!indexes.is_object()) {
        throw Declined("the manifest's \"index\" is not an object");
    }
    if (!indexes.contains(entry)) {
        return std::nullopt;
    }
    const Json& name = indexes[entry];
    if (!name.is_string() || !name.get_ref<const std::string&>().ends_with(".index")) {
        throw Declined("the manifest's index for it is not a name ending with \".index\"");
    }
    // Stored under the same name, the index would be replaced by the archive it describes.
    if (stored_name(name.get<std::string>()) == stored_name(entry)) {
        throw Declined("the manifest names the archive itself as its index");
    }
    return name.get<std::string>();
}

// Rebuilt or downloaded, the archive takes the same room; rebuilt, most of it is written
// without the download's own check, so the room is checked first.
void require_room(const std::string& folder, std::uint64_t archive_size) {
    const std::optional<DiskSpace> space = disk_space(folder);
    if (space && !fits_with_margin(*space, archive_size, free_space_margin(space->capacity))) {
        throw Declined("the archive does not fit: " +
                       room_left_text(folder, *space, free_space_margin(space->capacity)));
    }
}

// The downloaded index goes when the rebuild is over, used or not: left in the working
// folder it would be laid over the installation.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(std::string path) : path_(std::move(path)) {}
    ~RemovedAtEnd() {
        std::error_code error;
        fs::remove(fs_path(path_), error);
    }
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

private:
    std::string path_;
};

std::uint64_t file_size_of(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(fs_path(path), error);
    return error ? 0 : size;
}

// The sources that gave bytes: a kept interrupted download that held none of the archive's
// members is not named, nor an installed copy when every reused byte came from the download.
std::string sources_text(const RebuildReport& report) {
    if (report.reused_from_partials == 0) {
        return "the installed copy";
    }
    return report.reused_from_partials == report.reused
               ? "an interrupted download"
               : "the installed copy and an interrupted download";
}

std::string reuse_line(const std::string& name, const RebuildReport& report,
                       std::uint64_t index_bytes) {
    const unsigned requests = report.requests + 1;
    return name + ": " + human_size(static_cast<double>(report.reused)) + " reused from " +
           sources_text(report) + ", " + human_size(static_cast<double>(report.fetched + index_bytes)) +
           " fetched in " + std::to_string(requests) + (requests == 1 ? " request" : " requests");
}

// Why earlier archives gave nothing, when that is why the whole archive is downloaded: an
// installed copy that is not a ZIP archive, say.
std::string skipped_text(const std::vector<SkippedSource>& skipped) {
    std::string text;
    for (const SkippedSource& source : skipped) {
        text += (text.empty() ? " (" : "; ") + source.path + ": " + source.reason;
    }
    return text.empty() ? text : text + ")";
}

struct RebuildJob {
    const ArchiveIndex& index;
    const std::string& index_path;
    const RebuildSources& sources;
    const std::string& digest;  // the manifest's, in hex
    std::string archive_path;
    RangeFetch fetch;
};

// The rebuilt archive's digest differed with members taken on their listing alone: checking
// each member may yet rebuild it.
class UncheckedMembersSuspect : public Declined {
public:
    using Declined::Declined;
};

// Rebuilds the archive once, checking members of earlier archives as `check` says, and places
// it once its digest matched. Throws Declined when it did not (UncheckedMembersSuspect when a
// member went unchecked).
RebuildReport rebuild_once(const RebuildJob& job, MemberCheck check) {
    RebuildSources sources = job.sources;
    sources.member_check = check;
    AtomicFile out(job.archive_path);
    Sha256WhileDownloading sha;
    const RebuildReport report =
        rebuild_archive(job.index, job.index_path, sources, out, job.fetch, &sha);
    if (sha.hex() != job.digest) {
        const std::string mismatch = "the rebuilt archive's SHA-256 is " + sha.hex() +
                                     ", not the manifest's " + job.digest;
        if (report.unchecked) {
            throw UncheckedMembersSuspect(mismatch);
        }
        throw Declined(mismatch);
    }
    out.commit();
    return report;
}

// Members of earlier archives are first taken on their directory's listing alone, so each
// reused byte is read once, as it is written, and the manifest's digest checks the whole.
// When that fails, or such a member cannot be read (a damaged installed copy), the rebuild is
// made once more with each member's SHA-256 checked first: the damaged ones are fetched.
RebuildReport rebuild_checked(const RebuildJob& job, const std::string& name) {
    auto checking_each_member = [&](const std::exception& why) {
        tPrint(name + ": " + why.what() + ": rebuilding it with each reused member checked");
    };
    try {
        return rebuild_once(job, MemberCheck::listing);
    } catch (const UncheckedMembersSuspect& why) {
        checking_each_member(why);
    } catch (const ReusedBytesUnreadable& why) {
        checking_each_member(why);
    }
    return rebuild_once(job, MemberCheck::sha256);
}

std::string rebuild(const InstallJob& job, const std::string& entry, const std::string& index_entry,
                    const std::string& archive_url, const DownloadOptions& options) {
    const std::string digest = signed_digest_for(job.update_inf, entry);
    const RebuildSources sources = rebuild_sources(job, entry);
    if (sources.old_archives.empty() && sources.partials.empty()) {
        throw Declined("no earlier archive lies in the installation");
    }
    // The index and every range over one connection, as far as the server keeps it open.
    ConnectionShare connections;
    DownloadOptions plain = options;
    plain.observer = nullptr;
    plain.connections = &connections;
    const std::string index_url =
        job.base_url + std::string(download_url_path) + index_entry;
    const std::string index_path =
        download(index_url, job.paths.destination_path, with_max_bytes(plain, max_index_bytes));
    const RemovedAtEnd index_removed(index_path);
    const ArchiveIndex index = read_archive_index(index_path);
    if (sha256_hex(index.archive_sha256) != digest) {
        throw Declined("its index describes another archive than the manifest's SHA-256");
    }
    require_room(job.paths.dest_folder, index.archive_size);

    // The ranges are fetched ahead of the writing; the rebuild tells the digest of every byte.
    const DownloadOptions ranged = with_max_bytes(plain, index.archive_size);
    std::string validator;
    const RebuildJob rebuild_job{
        index, index_path, sources, digest, job.paths.destination_path + stored_name(entry),
        [&](AtomicFile& file, std::uint64_t end) {
            validator =
                download_range(archive_url, file, end, index.archive_size, validator, ranged);
        }};
    const RebuildReport report = rebuild_checked(rebuild_job, stored_name(entry));
    tPrint(reuse_line(stored_name(entry), report, file_size_of(index_path)));
    return rebuild_job.archive_path;
}

}  // namespace

std::optional<std::string> rebuild_archive_from_installed(const InstallJob& job,
                                                          const std::string& entry,
                                                          const std::string& archive_url,
                                                          const DownloadOptions& options) {
    try {
        const std::optional<std::string> index_entry = index_entry_for(job.update_inf, entry);
        if (!index_entry) {
            return std::nullopt;
        }
        return rebuild(job, entry, *index_entry, archive_url, options);
    } catch (const DownloadStalled&) {
        // The server stalled twice: the whole archive would have no retry after a stall left
        // and would only hold the run for the stall limit once more.
        throw;
    } catch (const RebuildAbandoned& failure) {
        tPrint(stored_name(entry) + ": " + failure.what() + skipped_text(failure.skipped()) +
               ": downloading the whole archive");
        return std::nullopt;
    } catch (const std::exception& failure) {
        tPrint(stored_name(entry) + ": " + failure.what() + ": downloading the whole archive");
        return std::nullopt;
    }
}
