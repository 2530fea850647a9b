#pragma once

#include "download_observer.h"

class ConnectionShare;
class StallAllowance;

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Limits of one download. The defaults are the program's; tests shorten them.
struct DownloadLimits {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // The transfer is abandoned when no data arrives for this long (checked about once a
    // second while nothing arrives).
    std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
    // Slower than this for the whole window is a stall too, so a server that drips a byte
    // now and then cannot hold the run (and the window's close, which waits for it) for ever.
    long low_speed_bytes_per_second = 1024;
    std::chrono::seconds low_speed_window{60};
    // The body of an error answer is not the file: it is read up to this size and dropped.
    std::uint64_t max_error_body = 64 * 1024;
    // The download stops with a failure rather than leave less than this free on the disk;
    // nothing: free_space_margin() of the disk. A file whose size is announced and that would
    // not fit is refused before its body.
    std::optional<std::uint64_t> free_space_margin;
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
    // A larger file is refused: at once when the server announces its size, else as soon
    // as the body grows beyond it. Such a refusal is not retried.
    std::optional<std::uint64_t> max_bytes;
    // Told of the file's bytes as they are written; nothing when no one needs them.
    DownloadObserver* observer = nullptr;
    // Connections kept for the next download that shares them; nothing: each download opens
    // its own and closes it at its end.
    ConnectionShare* connections = nullptr;
    // The one retry after a stall, shared with the other downloads given the same allowance
    // (download_retry.h): those of one archive, whole or rebuilt. Nothing: the download has
    // one of its own.
    StallAllowance* stall_allowance = nullptr;
};

// `options` with the size cap set.
inline DownloadOptions with_max_bytes(DownloadOptions options, std::uint64_t max_bytes) {
    options.max_bytes = max_bytes;
    return options;
}

// A download that did not produce its file. The description names the URL.
class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A download that a stall ended once its stall allowance was spent: the server stalled
// twice, so another request for the same file would likely cost the stall limit again.
class DownloadStalled : public DownloadError {
public:
    using DownloadError::DownloadError;
};

// Fetches an https URL into `folder` under the last segment of the URL's path and returns
// the stored file's path (`folder` joined with that name by "/", unless `folder` already ends
// with a separator). A file of that name is replaced only once the new one is complete; a
// failed download leaves nothing behind. A blank in the URL is sent as %20. A transfer that
// breaks off is resumed only with the same file (If-Range, its size), else started over.
// Throws DownloadError (DownloadStalled when a stall ended it).
std::string download(const std::string& url, const std::string& folder,
                     const DownloadOptions& options = {});

// The file name a download of `url` is stored under. Throws DownloadError when the last
// segment of the URL's path is not a plain file name (empty, ".", "..", or holding "/", "\"
// or ":"), so a download can never write outside its folder, and when Windows could not
// store it (file_names.h), on every system alike.
std::string download_file_name(const std::string& url);

// The User-Agent every request carries: "Update/" and the program's version.
std::string download_user_agent();
