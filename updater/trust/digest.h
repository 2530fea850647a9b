#pragma once

#include "updater/record/json_docs.h"

#include <stdexcept>
#include <string>

// An archive that the signed manifest does not vouch for: no digest, a malformed one, or
// one that does not match.
class DigestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The SHA-256 of a file's content as 64 lower-case hexadecimal digits. The file is read in
// chunks, so memory stays flat whatever its size. Throws std::runtime_error naming the path
// when the file cannot be read.
std::string sha256_file_hex(const std::string& path);

// The digest, in lower case, that the manifest's `sha256` object gives for `entry`. Throws
// DigestError when `sha256` is missing or not an object, has no digest for `entry`, or the
// digest is not 64 hexadecimal digits (either case).
std::string signed_digest_for(const Json& update_inf, const std::string& entry);

// Whether a manifest without a digest for an archive may still have it installed.
enum class DigestRule {
    required,    // a signed manifest vouches for every archive it lists
    when_given,  // a digest that is given is checked; without one nothing is
};

// Checks the downloaded archive at `archive_path` against the digest that the manifest's
// `sha256` object gives for `entry` (the entry as it stands in `files`). Throws DigestError
// when `sha256` is not an object, the digest is not 64 hexadecimal digits (either case), or
// the archive's digest differs; under DigestRule::required also when `sha256` is missing or
// has no digest for `entry`.
void check_archive_digest(const Json& update_inf, const std::string& entry,
                          const std::string& archive_path,
                          DigestRule rule = DigestRule::required);

// Whether check_archive_digest() would check `entry` at all: always under
// DigestRule::required, else when the manifest gives it a digest (or a malformed `sha256`).
bool archive_digest_checked(const Json& update_inf, const std::string& entry, DigestRule rule);

// Checks `actual`, an archive's SHA-256 as sha256_file_hex() gives it (summed while the
// archive downloaded, say), against the manifest's digest for `entry`. Throws DigestError
// as check_archive_digest() does for a digest that is required.
void check_archive_sha256(const Json& update_inf, const std::string& entry,
                          const std::string& actual);
