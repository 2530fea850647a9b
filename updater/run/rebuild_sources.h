#pragma once

#include "install.h"
#include "updater/delta/archive_rebuild.h"

#include <string>
#include <string_view>
#include <vector>

// The name under which the working folder keeps an interrupted download of an archive for
// the next start's rebuild. Never installed: it goes before anything is unpacked.
inline constexpr std::string_view kept_partial_name = ".update-partial.part";

// Keeps the largest interrupted archive download (a temporary file of a download, beginning
// as a ZIP archive does) in the working folder under kept_partial_name, for the next start's
// rebuild, and returns the names that clearing the leftovers must spare: that one or none.
// Everything else a killed run left goes as before.
std::vector<std::string> keep_partial_download(const std::string& working_folder);

// Removes the kept download once an archive's download is over: it must never be unpacked
// or laid over the installation, and it holds room on the disk.
void discard_partial_download(const std::string& working_folder);

// Where bytes of the archive `entry` may already lie: the archive of the same name in the
// installation, those the installed manifest listed, and the kept interrupted download.
RebuildSources rebuild_sources(const InstallJob& job, const std::string& entry);
