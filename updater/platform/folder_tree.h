#pragma once

#include <string>
#include <vector>

// Removing a folder with everything below it, where someone may swap a folder below it for a
// link meanwhile. On Linux every folder is opened without following a link and emptied through
// that descriptor, so a link put in a folder's place between a look and the removal is met as
// a link and removed itself: nothing it leads to is ever listed or removed.

// Removes the folder `path` with everything below it; a link below it is removed itself.
// Returns false, removing nothing, when `path` turns out not to be a folder of its own once
// opened (a link or a file put there since the caller looked), so that the caller can remove
// that itself; also when nothing is there any more. Throws std::system_error.
bool remove_folder_tree(const std::string& path);

// Removes every entry of the folder `path`, each with everything below it, except those named
// in `keep`; a link is removed itself. Throws std::system_error, with "not a folder of its
// own" when `path` is a link (even to a folder), a file or nothing.
void remove_folder_entries_except(const std::string& path, const std::vector<std::string>& keep);
