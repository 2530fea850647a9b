#pragma once

#include "update_run.h"
#include "updater/record/json_docs.h"

#include <string>

// What a program built with a publisher's key checks beyond what the unsigned program does.

// The manifest's exact bytes must carry the signature of a built-in key, and the terms signed
// with it (its expiry, the product's name) must hold, before anything reads it. Downloads the
// signature beside the manifest and returns its path. Throws SignatureError.
std::string verify_signed_manifest(const RunSettings& settings, const std::string& manifest_url,
                                   const std::string& folder, const std::string& manifest_path);

// Called when the record cannot tell the installed version (missing, unreadable): the signed
// manifest the last update left in the installation folder still can, so an offer below its
// version is refused (SignatureError) rather than rolled back to. Without a verifiable
// installed manifest this says why in the log and lets the offer go on.
void refuse_below_installed(const RunSettings& settings, const std::string& installation_folder,
                            const Json& update_inf);
