#include "install.h"

#include "differential_download.h"
#include "early_unpacking_observer.h"
#include "rebuild_sources.h"
#include "reserved_member_names.h"
#include "sha256_while_downloading.h"
#include "updater/archive/early_unpack.h"
#include "updater/archive/unzip.h"
#include "updater/files/atomic_file.h"
#include "updater/files/background_write_out.h"
#include "updater/files/copy_dir.h"
#include "updater/files/file_names.h"
#include "updater/files/folders.h"
#include "updater/log/log.h"
#include "updater/net/download_retry.h"
#include "updater/platform/files.h"
#include "updater/platform/fs_path.h"
#include "updater/record/paths.h"
#include "updater/text/regex.h"
#include "updater/trust/digest.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// A manifest whose "files" cannot be walked.
class ManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

const Json& files_of(const Json& update_inf) {
    if (!update_inf.is_object() || !update_inf.contains("files")) {
        throw ManifestError("update_info.inf: the manifest has no \"files\" list");
    }
    const Json& files = update_inf["files"];
    if (!files.is_array()) {
        throw ManifestError("update_info.inf: \"files\" is not a list");
    }
    return files;
}

// An entry as its log line shows it. Only a text is a valid entry; anything else is shown by
// its type, since a hostile manifest could make its JSON text arbitrarily long.
std::string entry_line(const Json& f) {
    return f.is_string() ? f.get<std::string>() : std::string("<a JSON ") + f.type_name() + ">";
}

const std::string& entry_text(const Json& f) {
    if (!f.is_string()) {
        throw ManifestError(std::string("update_info.inf: an entry of \"files\" is a JSON ") +
                            f.type_name() + ", not a text");
    }
    return f.get_ref<const std::string&>();
}

// The position of the last entry that names an archive: the record is written after it.
std::ptrdiff_t last_archive(const Json& files) {
    std::ptrdiff_t last = -1;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].is_string() && archive_test(files[i].get_ref<const std::string&>())) {
            last = static_cast<std::ptrdiff_t>(i);
        }
    }
    return last;
}

// A signed manifest must vouch for every archive it lists. Checked before the first download,
// so a manifest that leaves one out installs nothing at all.
void require_digests(const Json& update_inf, const Json& files) {
    for (const Json& f : files) {
        if (f.is_string() && archive_test(f.get_ref<const std::string&>())) {
            signed_digest_for(update_inf, f.get<std::string>());
        }
    }
}

class Installation {
public:
    explicit Installation(const InstallJob& job)
        : job_(job), reserved_(reserved_member_names(job)) {}

    void archive(const std::string& f, bool last) {
        require_storable_name(f);
        prepare_working_folder();
        const MergeOutcome merged = fetch_unpack_and_merge(f);
        note_files_left_behind(merged.not_placed);
        placed_.append(merged.placed);
        if (last) {
            record_if_complete();
            remove_working_folder_logged();
        } else {
            remove_tree(job_.paths.dest_folder);
        }
    }

private:
    // The disk writes out what is written meanwhile, the archive as it arrives and the files
    // as they are unpacked and merged, so the sync after the download and the flush before
    // the record find little left to wait for.
    MergeOutcome fetch_unpack_and_merge(const std::string& f) const {
        const BackgroundWriteOut writing_out(job_.paths.process_2);
        const FilesInPlace in_place = fetch_and_unpack(f);
        const std::string& extract_dir = job_.paths.destination_path;
        tPrint("CopyTree src = " + extract_dir + " Dest = " + job_.paths.process_2);
        return merge_dir_contents(extract_dir, job_.paths.process_2, PlaceFiles::move, in_place);
    }

    // Without a key the members are unpacked while the archive still downloads, into a folder
    // of their own that members cannot name (the working folder's name is reserved); they reach
    // the extraction folder only once the whole archive has arrived and its central directory
    // agrees, and that folder goes before the merge. With a key nothing is unpacked before
    // the archive's signed digest matched.
    FilesInPlace fetch_and_unpack(const std::string& f) const {
        std::optional<EarlyUnpacking> early = start_early_unpacking();
        const std::string zip_file = fetch(f, early ? &*early : nullptr);
        EarlyMembers* unpacked = early ? &early->finish() : nullptr;
        const std::string& extract_dir = job_.paths.destination_path;
        tPrint("Unzipping file " + zip_file + " to folder " + extract_dir + " ");
        return unzip_or_clean_up(zip_file, extract_dir, unpacked);
    }

    // Only a way to be faster: threads that cannot be started leave the usual unpacking.
    std::optional<EarlyUnpacking> start_early_unpacking() const {
        if (!job_.public_key.empty()) {
            return std::nullopt;
        }
        try {
            return std::optional<EarlyUnpacking>(
                std::in_place, job_.paths.destination_path + std::string(working_folder_name),
                job_.paths.process_2, reserved_);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // The archive rebuilt from the installed copy where that can be done, else downloaded.
    std::string fetch(const std::string& f, EarlyUnpacking* early) const {
        const std::string w_path = job_.base_url + std::string(download_url_path) + f;
        // Also without a key: a cache that serves a new manifest beside a still-cached old
        // archive would otherwise have the old files recorded as the new version.
        const DigestRule rule =
            job_.public_key.empty() ? DigestRule::when_given : DigestRule::required;
        // One retry after a stall for the archive's whole transfer: its index, every range
        // of both rebuilds and the whole download, so a stalling server holds the run for
        // about two stall limits, however many requests the archive takes.
        StallAllowance stall_allowance;
        DownloadOptions archive_options = job_.download;
        archive_options.stall_allowance = &stall_allowance;
        // A rebuilt archive matched the manifest's digest before it was stored.
        const std::optional<std::string> rebuilt =
            rebuild_archive_from_installed(job_, f, w_path, archive_options);
        discard_partial_download(job_.paths.dest_folder);
        return rebuilt ? *rebuilt : download_whole(f, w_path, rule, early, archive_options);
    }

    // The archive as the server has it, checked against the manifest's digest while it
    // downloads, and unpacked meanwhile when `early` is given.
    std::string download_whole(const std::string& f, const std::string& w_path, DigestRule rule,
                               EarlyUnpacking* early,
                               const DownloadOptions& archive_options) const {
        std::optional<Sha256WhileDownloading> sha;
        std::optional<EarlyUnpackingObserver> unpacking;
        DownloadObservers observers;
        if (archive_digest_checked(job_.update_inf, f, rule)) {
            observers.add(&sha.emplace());
        }
        if (early != nullptr) {
            observers.add(&unpacking.emplace(*early));
        }
        DownloadOptions options = archive_options;
        if (!observers.empty()) {
            options.observer = &observers;
        }
        const std::string zip_file = download(w_path, job_.paths.destination_path, options);
        if (sha) {
            check_archive_sha256(job_.update_inf, f, sha->hex());
        }
        return zip_file;
    }

    // The archive is stored under the entry's last segment. One manifest serves Linux and
    // Windows, so a name Windows cannot store is refused everywhere, before the URL is built
    // (a "?" there would cut the name short).
    static void require_storable_name(const std::string& f) {
        if (const auto why = windows_refusal_reason(stored_name(f))) {
            throw ManifestError("update_info.inf: the entry " + f + " cannot be stored: " + *why);
        }
    }

    // The first archive finds the working folder the run made for the manifest and cleared of
    // an interrupted run's leftovers before downloading it; later archives find it removed by
    // the archive before them.
    void prepare_working_folder() const { ensure_folder(job_.paths.dest_folder); }

    std::vector<std::string> downloaded_names() const {
        std::vector<std::string> names;
        for (const std::string& path : job_.downloaded) {
            names.push_back(utf8_text(fs_path(path).filename()));
        }
        return names;
    }

    // What a failed unpack wrote goes with it, the archive too: left in the working folder it
    // would hold the disk's room until some later run cleared it, and a run that cannot
    // download for want of room never gets that far.
    // Files the installation already holds as the archive has them are left in place.
    FilesInPlace unzip_or_clean_up(const std::string& zip_file, const std::string& extract_dir,
                                   EarlyMembers* early) const {
        try {
            return unzip_archive(zip_file, extract_dir, reserved_, job_.paths.process_2, early);
        } catch (const UnzipError&) {
            try {
                empty_folder_except(job_.paths.dest_folder, downloaded_names());
            } catch (const std::exception& failure) {
                tPrint(failure);
            }
            throw;
        }
    }

    // A file that could not be replaced leaves the installation short of the new version.
    // The running program itself is the exception: on Windows it cannot be replaced while it
    // runs, so holding back the record for it would install the same version at every start.
    void note_files_left_behind(const std::vector<std::string>& not_placed) {
        for (const std::string& path : not_placed) {
            std::error_code error;
            if (!fs::equivalent(fs_path(path), fs_path(job_.executable_path), error)) {
                incomplete_ = true;
            }
        }
    }

    // The record promises the installed files are complete: only then is it written, and
    // only once the files of every archive have reached the disk.
    void record_if_complete() const {
        if (incomplete_) {
            tPrint("Some files could not be replaced: the installed version stays recorded, so "
                   "the next start installs again");
            return;
        }
        flush_to_disk(job_.paths.process_2, placed_);
        tPrint("Updating Registration information ");
        write_record_logged();
    }

    void write_record_logged() const {
        // A run killed while writing the record left its temporary file beside it.
        remove_leftover_temporaries(job_.record_path);
        try {
            if (const auto kept = keep_unreadable_record(job_.record_path)) {
                tPrint(job_.record_path + " could not be read: its content is kept in " + *kept);
            }
            write_record(job_.record_path, job_.registration_info, job_.update_inf.at("version"));
        } catch (const std::exception& failure) {
            tPrint(failure);
        }
    }

    // After the last archive the installation is done, and the record says how it went: a
    // working folder that cannot be removed is only worth a line.
    void remove_working_folder_logged() const {
        try {
            remove_tree(job_.paths.dest_folder);
        } catch (const std::exception& failure) {
            tPrint(failure);
        }
    }

    const InstallJob& job_;
    // Members that would replace the updater's own files in the working folder or the
    // installation are skipped, and hold back nothing.
    const ReservedNames reserved_;
    bool incomplete_ = false;
    PathList placed_;
};

}  // namespace

std::optional<RegexMatch> archive_test(std::string_view entry) {
    static const Regex archive(".zip");
    return archive.search(entry);
}

std::string stored_name(const std::string& entry) { return entry.substr(entry.rfind('/') + 1); }

void install_archives(const InstallJob& job) {
    const Json& files = files_of(job.update_inf);
    if (!job.public_key.empty()) {
        require_digests(job.update_inf, files);
    }
    const std::ptrdiff_t last = last_archive(files);
    Installation installation(job);
    for (std::size_t i = 0; i < files.size(); ++i) {
        tPrint(entry_line(files[i]));
        const std::string& f = entry_text(files[i]);
        const auto ext = archive_test(f);
        tPrint(describe(ext));
        if (ext) {
            installation.archive(f, static_cast<std::ptrdiff_t>(i) == last);
        }
    }
}
