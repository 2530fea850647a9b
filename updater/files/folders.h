#pragma once

#include <functional>
#include <string>
#include <vector>

// Creates one folder level. Throws std::filesystem::filesystem_error when the folder cannot
// be made, also when it exists already (callers log that and go on).
void create_folder(const std::string& path);

// Makes `path` a folder of its own: whatever else stands there (a link, even one to a
// folder, a file, a FIFO) is removed first, itself, never what a link leads to, and the
// folder is created; a folder already there is fine. Throws std::system_error.
void ensure_folder(const std::string& path);

// Removes what stands at `path` unless it is a folder of its own or nothing: a link (even
// one to a folder) is removed itself, never what it leads to, and so are a file and a FIFO.
// Returns whether anything was removed. Throws std::system_error.
bool remove_unless_folder(const std::string& path);

// Removes `path` and, when it is a folder of its own, everything below it. No link is
// followed: a link, wherever it stands, is removed itself, also one swapped in for a folder
// while the removal runs (on Linux; see updater/platform/folder_tree.h). Nothing there is
// fine. Throws std::system_error.
void remove_tree(const std::string& path);

// Removes everything in `folder` except the entries named in `keep`, following no link.
// Refuses a `folder` that is not a folder of its own (a link to one above all), also when it
// becomes one after it was looked at. Throws std::system_error.
void empty_folder_except(const std::string& folder, const std::vector<std::string>& keep);

// For tests: when set, called with the path of the folder remove_tree or empty_folder_except
// found, between that look and the removal, so that a test can swap the folder for a link
// there as another process might.
extern std::function<void(const std::string&)> folder_found_for_removal;
