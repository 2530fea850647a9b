#pragma once

#include "updater/net/download.h"

#include <string>

// What one update run needs from outside: the program's constants and the platform's facts.
struct RunSettings {
    std::string base_url;         // the update server, an https address ending with "/"
    std::string executable_path;  // the running program's own full path
    std::string os_name;          // "Linux", "Windows", ...
    std::string record_path;      // the installed-version record
    // The publisher's minisign public keys (one RW... line, or two separated by a comma: the
    // current key and the next); empty: updates are not signed.
    std::string public_key;
    // The product's name that a signed manifest must carry; empty: not checked.
    std::string product;
    DownloadOptions download;
};

// One update run: find the installation, decide whether the server offers a newer version,
// and if so install it. Reports every step with tPrint. Failures that the run does not
// handle itself pass out as exceptions.
void run_update(const RunSettings& settings);

// The update run with the program's built-in settings.
void update_start();
