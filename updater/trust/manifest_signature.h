#pragma once

#include "minisign.h"

#include <string>

// Verifies the downloaded manifest's exact bytes with its minisign signature file and the
// publisher's public key (the base64 line of a minisign .pub file), before anything reads
// the manifest. Throws SignatureError whose description names the file at fault, e.g.
//   "update_info.inf: signature does not verify with the built-in key"
//   "update_info.inf.minisig: not a minisign signature file (expected 4 lines, found 3)"
//   "update_info.inf.minisig: signed by another key (key id ..., the built-in key's is ...)"
// and std::runtime_error when a file cannot be read.
void verify_manifest_signature(const std::string& manifest_path, const std::string& minisig_path,
                               const std::string& public_key);
