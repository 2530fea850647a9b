#pragma once

#include "files_in_place.h"
#include "path_list.h"

#include <string>
#include <vector>

// Lays the folder `src` over the folder `dst`, recursively: files of the same name are
// replaced, everything else in `dst` stays. Each level logs its listing (file-system order,
// hidden entries included), the outcome of creating its destination folder when that
// fails, and "Copying <src>/<name> to <dst>" for each file. A file that cannot be placed is
// logged and skipped; a folder that cannot be listed throws std::filesystem::filesystem_error
// to the caller. Every file is replaced in one step (see copy_file_replacing), so an
// interrupted copy never leaves a half-written file. A folder link that leads back into a
// folder being copied is not entered again.
void copy_dir_contents(const std::string& src, const std::string& dst);

// How files reach the destination.
enum class PlaceFiles {
    copy,  // copied; the source stays as it is
    move,  // renamed into place where source and destination share a file system (the
           // source is given up), copied otherwise: for a source that is removed afterwards
};

// The destination paths of the files a merge placed (for flushing them to disk) and of those
// it could not place (logged and skipped).
struct MergeOutcome {
    PathList placed;
    std::vector<std::string> not_placed;
};

// copy_dir_contents with the choice of how files are placed. A file of `in_place` whose
// destination is still that very file is not moved: it is logged and counted as placed like
// any other, and given its new modification time. One whose destination has become another
// file since is placed as usual.
MergeOutcome merge_dir_contents(const std::string& src, const std::string& dst, PlaceFiles how,
                                const FilesInPlace& in_place = {});
