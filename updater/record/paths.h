#pragma once

#include <string>
#include <string_view>

// Where the update server keeps the files, below its base address; the same on every system.
inline constexpr std::string_view download_url_path = "ruk/OskelinDownloads/latest/Windows/";
inline constexpr std::string_view update_info_file = "update_info.inf";
inline constexpr std::string_view working_folder_name = "my_tmp";
inline constexpr std::string_view record_path = "./registration.inf";
// In the installation folder: one run at a time holds a lock on it. It is never removed.
inline constexpr std::string_view lock_file_name = "update.lock";

// The local paths of one run, all derived from the executable's own path.
struct RunPaths {
    std::string process_2;         // installation folder, ending with a separator
    std::string destination_path;  // working folder, ending with "/"
    std::string dest_file;         // where the downloaded manifest is expected
    std::string dest_folder;       // working folder without the trailing "/"
};

// Whether the executable is a language interpreter running the program as a script, which
// the updater refuses. Decided by the operating system's name ("Linux", "Windows", ...).
bool launch_refused(std::string_view process_1, std::string_view os_name);

// The installation folder is the folder holding the executable. On Linux only "/" separates
// folders; elsewhere "\" does too. The separators of the executable's path are kept, what is
// added uses "/".
RunPaths derive_paths(std::string_view process_1, std::string_view os_name);
