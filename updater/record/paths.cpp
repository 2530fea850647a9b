/*
 * Works on the executable's path as text alone, without touching the file system: one function
 * matches it against an interpreter pattern, the other cuts it after its last separator and builds
 * the working paths from that.
 */
#include "paths.h"

#include "updater/text/regex.h"

namespace {

bool is_linux(std::string_view os_name) { return os_name == "Linux"; }

}  // namespace

bool launch_refused(std::string_view process_1, std::string_view os_name) {
    // Anchored at the end: "/usr/bin/python3" matches, "/opt/python/run" does not.
    static const Regex linux_interpreter(R"(/python\w*$)");
    static const Regex other_interpreter("python.exe");
    const Regex& interpreter = is_linux(os_name) ? linux_interpreter : other_interpreter;
    return interpreter.search(process_1).has_value();
}

RunPaths derive_paths(std::string_view process_1, std::string_view os_name) {
    const std::string_view separators = is_linux(os_name) ? "/" : "/\\";
    const std::size_t last = process_1.find_last_of(separators);
    RunPaths paths;
    // "/opt/app/run" gives "/opt/app/"; a bare "run" gives "", leaving the working folder
    // relative.
    paths.process_2 = std::string(process_1.substr(0, last == std::string_view::npos ? 0 : last + 1));
    paths.dest_folder = paths.process_2 + std::string(working_folder_name);
    paths.destination_path = paths.dest_folder + "/";
    paths.dest_file = paths.destination_path + std::string(update_info_file);
    return paths;
}
