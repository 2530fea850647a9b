/*
 * Decides whether a signed manifest may be used: its signature must verify, its signed terms must
 * hold, and its version must not be older than the signed one already installed. The first
 * function downloads the signature and settles the first two points, working on files; the second
 * needs the manifest already parsed and compares it with the installed one. Both refuse by
 * throwing SignatureError and otherwise return normally.
 */
#include "signed_manifest.h"

#include "updater/log/log.h"
#include "updater/record/paths.h"
#include "updater/record/version_check.h"
#include "updater/trust/installed_manifest.h"
#include "updater/trust/manifest_signature.h"
#include "updater/trust/signed_terms.h"
#include "updater/trust/trusted_comment.h"

#include <chrono>
#include <exception>
#include <optional>

namespace {

const std::string manifest_name(update_info_file);

// The one-key line stays as it always was; with two keys the line names the one that signed,
// so a publisher moving to the next key sees which one the installations take.
void log_key_used(const VerifiedSignature& verified) {
    // With two keys, a signature by the second reads "built-in key 2 of 2" and adds the key's id.
    if (verified.key_count == 1) {
        tPrint(manifest_name + ": signature verified with the built-in key");
        return;
    }
    tPrint(manifest_name + ": signature verified with built-in key " +
           std::to_string(verified.key_number) + " of " + std::to_string(verified.key_count) +
           " (key id " + verified.key_id + ")");
}

void log_terms(const VerifiedSignature& verified, const std::string& product) {
    // The terms come from the signature's trusted comment, so this line is written only after the
    // expiry and product checks have passed.
    std::string line = manifest_name + ": signed until " +
                       trusted_field(verified.trusted_comment, "expires").value_or("");
    if (!product.empty()) {
        line += " for " + product;
    }
    tPrint(line);
}

}  // namespace

std::string verify_signed_manifest(const RunSettings& settings, const std::string& manifest_url,
                                   const std::string& folder, const std::string& manifest_path) {
    // A signature file is a few hundred bytes.
    constexpr std::uint64_t signature_max_bytes = 16 * 1024;
    // The signature lies beside the manifest under the same URL plus ".minisig", and the limit for
    // it is 16384 bytes.
    const std::string signature = download(manifest_url + ".minisig", folder,
                                           with_max_bytes(settings.download, signature_max_bytes));
    // This must come before the checks below: the expiry and product are read from the trusted
    // comment, which means nothing until the signature has verified. A failure here passes out
    // with its own message, outside the try that adds "; nothing installed".
    const VerifiedSignature verified =
        verify_manifest_signature(manifest_path, signature, settings.public_key);
    log_key_used(verified);
    try {
        check_expiry(manifest_name, verified.trusted_comment, std::chrono::system_clock::now());
        check_product(manifest_name, verified.trusted_comment, settings.product);
    } catch (const SignatureError& refusal) {
        throw SignatureError(std::string(refusal.what()) + "; nothing installed");
    }
    log_terms(verified, settings.product);
    // The caller gets the path of the downloaded signature file.
    return signature;
}

void refuse_below_installed(const RunSettings& settings, const std::string& installation_folder,
                            const Json& update_inf) {
    std::optional<Json> installed;
    try {
        installed = verified_installed_manifest(installation_folder, settings.public_key,
                                                settings.product);
    } catch (const std::exception& failure) {
        // Without a verified installed manifest there is no version to compare with, so the
        // failure is logged and the offer is not refused here.
        tPrint("The installed " + manifest_name +
               " cannot tell the installed version: " + failure.what());
        return;
    }
    if (!installed) {
        return;
    }
    try {
        const std::string installed_version = offered_version_text(*installed);
        tPrint("The installed " + manifest_name + " is signed for version " + installed_version);
        // The offer in the record's place: "newer" here means the installed one is.
        if (offered_is_newer(update_inf, *installed)) {
            // With version 1.5 installed and 1.4 offered, the installed one counts as newer and
            // the offer is refused.
            throw SignatureError(manifest_name + ": version " + offered_version_text(update_inf) +
                                 " is an older signed version than the one installed (" +
                                 installed_version + "); nothing installed");
        }
    } catch (const VersionError& failure) {
        // A version that cannot be read or compared is logged only, and the function then returns
        // without refusing.
        tPrint(failure);
    }
}
