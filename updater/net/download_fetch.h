#pragma once

#include "download.h"
#include "download_judge.h"
#include "download_transfer.h"
#include "updater/files/atomic_file.h"

#include <string>

// Throws DownloadError: "cannot download <what>: <reason>". `what` names the URL.
[[noreturn]] void fail_download(const std::string& what, const std::string& reason);

// Requests until the file (or, in range mode, the range) is stored or a failure ends it,
// beginning with `first` and retrying as the judge and the retry policy allow. Returns the
// validator of the answer that completed it (empty when it gave none). Throws DownloadError
// naming `what`: DownloadStalled when a stall ended it, RangeRefused when the judge refuses
// the range.
std::string fetch(Transfer& transfer, AtomicFile& file, const std::string& what,
                  const DownloadOptions& options, const Expectation& first);
