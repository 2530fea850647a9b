/*
 * Fetches one byte range onto the end of a file. The range is checked against the file's present
 * size, then described by an Expectation whose end switches the judging to range mode. A Transfer
 * made for this call goes to fetch, whose result is the validator handed back.
 */
#include "download_range.h"

#include "download_curl_setup.h"
#include "download_fetch.h"
#include "download_transfer.h"
#include "download_url.h"
#include "updater/files/atomic_file.h"
#include "updater/platform/fs_path.h"

namespace {

// A range that cannot be asked for is the caller's mistake, told before any request.
void check_range(const std::string& url, std::uint64_t stored, std::uint64_t end,
                 std::uint64_t total) {
    if (end > total) {
        fail_download(url, "the range's end at byte " + std::to_string(end) +
                               " lies beyond the file's " + std::to_string(total) + " bytes");
    }
    // Equality passes: a file that ends exactly at the range's end is complete, not a mistake.
    if (stored > end) {
        fail_download(url, "the file already holds " + std::to_string(stored) +
                               " bytes, beyond the range's end at byte " + std::to_string(end));
    }
}

std::string folder_of(const AtomicFile& file) {
    return utf8_text(fs_path(file.final_path()).parent_path());
}

}  // namespace

std::string download_range(const std::string& url, AtomicFile& file, std::uint64_t end,
                           std::uint64_t total, const std::string& validator,
                           const DownloadOptions& options) {
    initialise_curl_once();
    check_range(url, file.size(), end, total);
    // Going on would name a backward range, such as bytes 800-799 for an end of 800, and an end of
    // 0 would wrap around in end - 1.
    if (file.size() == end) {
        return validator;
    }
    const std::string what =
        "bytes " + std::to_string(file.size()) + "-" + std::to_string(end - 1) + " of " + url;
    // The end is exclusive here but inclusive in the text above: 400 stored bytes and an end of
    // 800 mean bytes 400-799.
    Expectation range;
    range.offset = file.size();
    range.end = end;
    range.total = total;
    range.validator = validator;
    range.max_bytes = options.max_bytes;
    try {
        Transfer transfer(with_blanks_encoded(url), file, options, download_file_name(url),
                          folder_of(file));
        return fetch(transfer, file, what, options, range);
    } catch (const TransferSetupError& error) {
        fail_download(what, error.what());
    }
}
