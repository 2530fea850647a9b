// Prints what the first stage of an update run makes of this program's own path, one fact a
// line: the path, the system's name, the launch check, and the installation folder, working
// folder, manifest path and working folder without its "/". Copied into folders of various
// names by the tests.

#include "updater/log/console.h"
#include "updater/platform/os_name.h"
#include "updater/platform/self_path.h"
#include "updater/record/paths.h"

int main() {
    const std::string process_1 = own_executable_path();
    const std::string system = os_name();
    const RunPaths paths = derive_paths(process_1, system);
    console_line(process_1);
    console_line(system);
    console_line(launch_refused(process_1, system) ? "refused" : "accepted");
    console_line(paths.process_2);
    console_line(paths.destination_path);
    console_line(paths.dest_file);
    console_line(paths.dest_folder);
    return 0;
}
