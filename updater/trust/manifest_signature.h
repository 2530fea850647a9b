#pragma once

#include "minisign.h"

#include <cstddef>
#include <string>
#include <vector>

// The built-in keys: one minisign public key line (RW...), or two separated by a comma, the
// current key and the next, so a publisher can move to the next key while installations that
// know only the current one still verify. Throws SignatureError "built-in public key: ..."
// when a line is malformed or there are more than two.
std::vector<MinisignPublicKey> built_in_keys(const std::string& public_keys);

// Which built-in key verified a manifest, and the comment it signed.
struct VerifiedSignature {
    std::string key_id;        // as minisign shows it
    std::size_t key_number;    // 1 or 2, the key's place in UPDATER_PUBLIC_KEY
    std::size_t key_count;     // how many keys are built in
    std::string trusted_comment;
};

// Verifies the downloaded manifest's exact bytes with its minisign signature file and the
// built-in keys (see built_in_keys), before anything reads the manifest. The signature's key
// id picks the key. Throws SignatureError whose description names the file at fault, e.g.
//   "update_info.inf: signature does not verify with the built-in key"
//   "update_info.inf.minisig: not a minisign signature file (expected 4 lines, found 3)"
//   "update_info.inf.minisig: signed by another key (key id ..., the built-in key's is ...)"
// and std::runtime_error when a file cannot be read.
VerifiedSignature verify_manifest_signature(const std::string& manifest_path,
                                            const std::string& minisig_path,
                                            const std::string& public_keys);
