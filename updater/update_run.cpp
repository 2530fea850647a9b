/*
 * Compares the local record with a freshly fetched manifest to decide whether an update is due,
 * printing progress along the way. The launch check comes first, then the paths derived from the
 * executable, the record, the download and the comparison, each step feeding a later one. A
 * refused launch or an offer that is not newer ends the run early.
 */
#include "update_run.h"

#include "console.h"
#include "folders.h"
#include "json_docs.h"
#include "log.h"
#include "paths.h"
#include "version_check.h"

#include <exception>
#include <string>

namespace {

// Folder creation whose failure is expected (the folder is left from an earlier run).
void create_folder_logged(const std::string& path) {
    try {
        create_folder(path);
    } catch (const std::exception& failure) {
        tPrint(failure);
    }
}

// Whether to install. A comparison that cannot be made lets the update go ahead: a first
// installation has no record yet.
bool update_due(const Json& registration_info, const Json& update_inf) {
    try {
        // Only VersionError counts as "cannot compare"; an exception of another type leaves
        // run_update as well.
        return offered_is_newer(registration_info, update_inf);
    } catch (const VersionError& failure) {
        tPrint(failure);
        tPrint("Consider registering the product for updates");
        return true;
    }
}

}  // namespace

void run_update(const RunSettings& settings) {
    const std::string download_file_url =
        settings.base_url + std::string(download_url_path) + std::string(update_info_file);
    const std::string& process_1 = settings.executable_path;
    console_line(process_1);
    // Checked before the folder is created or anything is fetched, so a refused launch leaves
    // neither behind.
    if (launch_refused(process_1, settings.os_name)) {
        tPrint("Running as script is not supported");
        return;
    }
    const RunPaths paths = derive_paths(process_1, settings.os_name);
    tPrint(paths.dest_file);

    const Json registration_info = read_record(settings.record_path);
    tPrint(paths.dest_folder);
    // Has to precede the download, which is given this folder as its destination.
    create_folder_logged(paths.dest_folder);
    tPrint("Wgetting " + download_file_url + " to " + paths.dest_folder);
    // The manifest size limit is applied to the settings passed to this one call.
    const std::string response = download(download_file_url, paths.dest_folder,
                                          with_max_bytes(settings.download, manifest_max_bytes));
    tPrint(response);
    const Json update_inf = read_manifest(response);
    if (!update_due(registration_info, update_inf)) {
        tPrint("No Update required");
        return;
    }
    tPrint("Updating to " + offered_version_text(update_inf));
    tPrint("Files to be Updated");
}
