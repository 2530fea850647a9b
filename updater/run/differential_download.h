#pragma once

#include "install.h"

#include <optional>
#include <string>

// The archive `entry` rebuilt from what this machine already holds, the rest fetched in
// ranges, when the manifest names an index for it and gives its SHA-256: the earlier archives
// in the installation (the one of the same name, those the installed manifest listed) and a
// download an interrupted run left. Returns the archive's path in the working folder once its
// SHA-256 matched, after logging what was reused and fetched. Returns nothing, having logged
// one line saying why, when the whole archive is to be downloaded instead; nothing and no
// line when the manifest names no index for it. Never throws for a failed rebuild, the whole
// download that follows reporting what is really wrong, except when a stall ended it: the
// index and the ranges share `options`' stall allowance with the whole download, so once it
// is spent the server has stalled twice, and DownloadStalled goes to the caller as the whole
// download's own would.
std::optional<std::string> rebuild_archive_from_installed(const InstallJob& job,
                                                          const std::string& entry,
                                                          const std::string& archive_url,
                                                          const DownloadOptions& options);
