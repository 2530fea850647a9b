#include "update_run.h"

#include "install.h"
#include "rebuild_sources.h"
#include "rollout_gate.h"
#include "signed_manifest.h"
#include "updater/files/folders.h"
#include "updater/log/console.h"
#include "updater/log/log.h"
#include "updater/platform/file_lock.h"
#include "updater/platform/files.h"
#include "updater/record/json_docs.h"
#include "updater/record/paths.h"
#include "updater/record/version_check.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace {

// Folder creation whose failure is expected (the folder is left from an earlier run).
void create_folder_logged(const std::string& path) {
    try {
        create_folder(path);
    } catch (const std::exception& failure) {
        tPrint(failure);
    }
}

// The working folder is written into and later removed with all it holds, so whatever else
// stands in its place (a link above all, which would lead both somewhere else) goes first,
// itself.
void clear_working_folder_place(const std::string& path) {
    if (remove_unless_folder(path)) {
        tPrint("Removed " + path +
               ": the working folder's place held a link or a file, not a folder");
    }
}

// Leftovers of an interrupted run (members of another version, temporary files) go before
// anything is downloaded: they must never reach the installation, and they may hold the room
// on the disk that this run's downloads need. The one exception is an archive's interrupted
// download, kept as a source of bytes for the rebuild, which removes it before unpacking. A
// working folder that could not be made is left for the download to report.
void clear_leftovers(const std::string& working_folder) {
    if (entry_kind(working_folder) == EntryKind::folder) {
        empty_folder_except(working_folder, keep_partial_download(working_folder));
    }
}

// Whether to install. A comparison that cannot be made lets the update go ahead: a first
// installation has no record yet. With a publisher's key, a lost record does not open the way
// to an older signed version: the installed signed manifest still tells the version.
bool update_due(const RunSettings& settings, const RunPaths& paths, const Json& registration_info,
                const Json& update_inf) {
    try {
        return offered_is_newer(registration_info, update_inf);
    } catch (const VersionError& failure) {
        tPrint(failure);
        tPrint("Consider registering the product for updates");
        if (!settings.public_key.empty()) {
            refuse_below_installed(settings, paths.process_2, update_inf);
        }
        return true;
    }
}

}  // namespace

void run_update(const RunSettings& settings) {
    const std::string download_file_url =
        settings.base_url + std::string(download_url_path) + std::string(update_info_file);
    const std::string& process_1 = settings.executable_path;
    console_line(process_1);
    if (launch_refused(process_1, settings.os_name)) {
        tPrint("Running as script is not supported");
        return;
    }
    const RunPaths paths = derive_paths(process_1, settings.os_name);
    tPrint(paths.dest_file);
    // Held to the end of the run: a product that starts its updater at every launch may be
    // launched twice, and two runs would clear, unpack and merge over each other.
    const std::optional<FileLock> lock =
        FileLock::try_take(paths.process_2 + std::string(lock_file_name));
    if (!lock) {
        tPrint("Another update of this installation is running: this one ends and changes nothing");
        return;
    }

    const Json registration_info = read_record(settings.record_path);
    tPrint(paths.dest_folder);
    clear_working_folder_place(paths.dest_folder);
    create_folder_logged(paths.dest_folder);
    clear_leftovers(paths.dest_folder);
    tPrint("Wgetting " + download_file_url + " to " + paths.dest_folder);
    const std::string response = download(download_file_url, paths.dest_folder,
                                          with_max_bytes(settings.download, manifest_max_bytes));
    tPrint(response);
    std::vector<std::string> downloaded{response};
    if (!settings.public_key.empty()) {
        downloaded.push_back(
            verify_signed_manifest(settings, download_file_url, paths.dest_folder, response));
    }
    const Json update_inf = read_manifest(response);
    if (!update_due(settings, paths, registration_info, update_inf)) {
        tPrint("No Update required");
        return;
    }
    if (!rollout_admits(paths, registration_info, update_inf)) {
        return;
    }
    tPrint("Updating to " + offered_version_text(update_inf));
    tPrint("Files to be Updated");
    install_archives(InstallJob{settings.base_url, paths, downloaded, update_inf, registration_info,
                                settings.record_path, settings.public_key, settings.download,
                                settings.executable_path});
}
