#pragma once

#include "updater/record/json_docs.h"

#include <optional>
#include <string>

// The merge lays the whole working folder over the installation, so the manifest of the last
// update installed and its signature stay there, as "update_info.inf" and
// "update_info.inf.minisig". Verified, that manifest vouches for the installed version when
// the record is gone.

// The installed manifest, verified with the built-in keys and, when `product` is set, signed
// for that product; its expiry is not checked, since a manifest stays installed long after it
// stopped being offered. Nothing when either file is missing. Throws SignatureError when it
// does not verify and std::runtime_error when it cannot be read or is not JSON.
std::optional<Json> verified_installed_manifest(const std::string& installation_folder,
                                                const std::string& public_keys,
                                                const std::string& product);
