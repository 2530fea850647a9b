// update_start() with the program's built-in constants. Compiled into each program, so a
// test build can carry the address of a local server.

#include "update_run.h"
#include "updater/platform/os_name.h"
#include "updater/platform/self_path.h"
#include "updater/record/paths.h"

#ifndef UPDATER_BASE_URL
#error "UPDATER_BASE_URL must be defined by the build"
#endif
#ifndef UPDATER_CA_FILE
#error "UPDATER_CA_FILE must be defined by the build (empty: the system's trust store)"
#endif
#ifndef UPDATER_PUBLIC_KEY
#error "UPDATER_PUBLIC_KEY must be defined by the build (empty: updates are not signed)"
#endif
#ifndef UPDATER_PRODUCT
#error "UPDATER_PRODUCT must be defined by the build (empty: the product's name is not checked)"
#endif

namespace {

// The update server, an https address ending with "/".
const std::string base_url = UPDATER_BASE_URL;

}  // namespace

void update_start() {
    RunSettings settings;
    settings.base_url = base_url;
    settings.executable_path = own_executable_path();
    settings.os_name = os_name();
    settings.record_path = std::string(record_path);
    settings.download.ca_file = UPDATER_CA_FILE;
    settings.public_key = UPDATER_PUBLIC_KEY;
    settings.product = UPDATER_PRODUCT;
    run_update(settings);
}
