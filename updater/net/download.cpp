/*
 * Downloads one URL into a folder: the file name comes from the URL, fetch() runs the requests
 * that fill an AtomicFile, and commit() follows only when fetch() returned normally. Setup and
 * file errors are rethrown as a DownloadError that names the URL.
 */
#include "download.h"

#include "download_curl_setup.h"
#include "download_fetch.h"
#include "download_transfer.h"
#include "download_url.h"
#include "updater/files/atomic_file.h"

#include <string>
#include <system_error>

#ifndef UPDATER_VERSION
#error "UPDATER_VERSION must be defined by the build"
#endif

namespace {

std::string joined(const std::string& folder, const std::string& name) {
    // An empty folder adds no slash, since "/name" would point at the root.
    if (folder.empty() || folder.ends_with('/') || folder.ends_with('\\')) {
        return folder + name;
    }
    return folder + "/" + name;
}

}  // namespace

std::string download(const std::string& url, const std::string& folder,
                     const DownloadOptions& options) {
    initialise_curl_once();
    const std::string name = download_file_name(url);
    const std::string path = joined(folder, name);
    try {
        AtomicFile file(path);
        // Only the request uses the encoded form; error messages keep the URL as the caller gave
        // it.
        Transfer transfer(with_blanks_encoded(url), file, options, name, folder);
        Expectation whole_file;
        whole_file.max_bytes = options.max_bytes;
        fetch(transfer, file, url, options, whole_file);
        file.commit();
    } catch (const TransferSetupError& error) {
        fail_download(url, error.what());
    } catch (const std::system_error& error) {
        // Creating, restarting or committing the file.
        fail_download(url, error.what());
    }
    return path;
}

std::string download_user_agent() { return std::string("Update/") + UPDATER_VERSION; }
