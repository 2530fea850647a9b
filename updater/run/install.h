#pragma once

#include "updater/net/download.h"
#include "updater/record/json_docs.h"
#include "updater/record/paths.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RegexMatch;

// What the installation of an offered version works with, from the run's earlier stages.
struct InstallJob {
    std::string base_url;          // the update server, ending with "/"
    RunPaths paths;                // installation and working folders
    // What this run downloaded into the working folder so far: the manifest, and its
    // signature when updates are signed. Anything else found there is left over.
    std::vector<std::string> downloaded;
    const Json& update_inf;        // the manifest as read
    const Json& registration_info; // the record as read at the start of the run
    std::string record_path;
    // The publisher's key; when set, every archive must have a digest in the signed manifest.
    // A digest the manifest gives is checked with or without a key.
    std::string public_key;
    const DownloadOptions& download;
    // The running program's own path. The one file that may fail to be replaced without
    // holding back the record: it is in use while the program runs on Windows.
    std::string executable_path;
};

// The archive test: an entry names a ZIP archive when it holds any one character followed
// by "zip", case respected ("data.gzip" passes, "UPDATE.ZIP" does not).
std::optional<RegexMatch> archive_test(std::string_view entry);

// The name an entry of "files" is stored under in the working folder: its last segment.
std::string stored_name(const std::string& entry);

// Walks the manifest's "files" in order: logs each entry and its archive test, and for each
// archive downloads it into the working folder, checks it against the manifest's digest
// (required when updates are signed, else when given), unpacks it there and lays the working folder
// over the installation. After the last archive the record takes the offered version, once,
// so a run that fails half-way leaves the old version recorded and the next start installs
// again. A file that cannot be placed is logged and skipped; the record then keeps the old
// version too, unless that file is the running program itself. A member at the top of an
// archive named like one of the updater's own files (reserved_member_names.h) is skipped, and
// holds back nothing. The working folder's removal after the last archive is only logged
// when it fails: the run's work is done by then. Other failures pass out as exceptions.
void install_archives(const InstallJob& job);
