#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

// Limits of one download. The defaults are the program's; tests shorten them.
struct DownloadLimits {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // The transfer is abandoned when no data arrives for this long (checked about once a
    // second while nothing arrives).
    std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
    // Waits before each retry of a transient failure; its length is the number of retries.
    std::vector<std::chrono::milliseconds> retry_delays{std::chrono::seconds(1),
                                                        std::chrono::seconds(2),
                                                        std::chrono::seconds(4)};
};

struct DownloadOptions {
    // PEM file of the authorities to trust instead of the system store; empty: system store.
    std::string ca_file;
    DownloadLimits limits;
    // Show a one-line progress display on the console. Only ever when stdout is a terminal.
    bool progress = true;
};

// A download that did not produce its file. The description names the URL.
class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fetches an https URL into `folder` under the last segment of the URL's path and returns
// the stored file's path (`folder` joined with that name by "/", unless `folder` already ends
// with a separator). A file of that name is replaced only once the new one is complete; a
// failed download leaves nothing behind. Throws DownloadError.
std::string download(const std::string& url, const std::string& folder,
                     const DownloadOptions& options = {});

// The file name a download of `url` is stored under. Throws DownloadError when the last
// segment of the URL's path is not a plain file name (empty, ".", "..", or holding "/", "\"
// or ":"), so a download can never write outside its folder.
std::string download_file_name(const std::string& url);
