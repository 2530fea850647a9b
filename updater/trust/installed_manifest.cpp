#include "installed_manifest.h"

#include "manifest_signature.h"
#include "signed_terms.h"
#include "updater/platform/fs_path.h"
#include "updater/record/paths.h"

#include <filesystem>
#include <system_error>

namespace {

constexpr std::string_view signature_suffix = ".minisig";

bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(fs_path(path), error);
}

}  // namespace

std::optional<Json> verified_installed_manifest(const std::string& installation_folder,
                                                const std::string& public_keys,
                                                const std::string& product) {
    const std::string manifest_path = installation_folder + std::string(update_info_file);
    const std::string signature_path = manifest_path + std::string(signature_suffix);
    if (!exists(manifest_path) || !exists(signature_path)) {
        return std::nullopt;
    }
    const VerifiedSignature verified =
        verify_manifest_signature(manifest_path, signature_path, public_keys);
    check_product("installed " + std::string(update_info_file), verified.trusted_comment, product);
    return read_manifest(manifest_path);
}
