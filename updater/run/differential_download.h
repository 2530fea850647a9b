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
// line when the manifest names no index for it. Never throws for a failed rebuild: the whole
// download that follows reports what is really wrong.
std::optional<std::string> rebuild_archive_from_installed(const InstallJob& job,
                                                          const std::string& entry,
                                                          const std::string& archive_url,
                                                          const DownloadOptions& options);
