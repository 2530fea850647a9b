// What trust reads by name (an archive to digest, the installed manifest and its signature)
// counts as unreadable when it is no regular file, found so at once: a FIFO there would
// otherwise hold the run, and the installation's lock, for ever.

#include "updater/trust/digest.h"
#include "updater/trust/installed_manifest.h"

#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/unreadable_entries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

TEST(UnreadableTrust, AnArchiveThatIsNoRegularFileHasNoDigest) {
    for (const UnreadableEntry& entry : unreadable_entries()) {
        SCOPED_TRACE(entry.kind);
        const TempDir folder;
        const fs::path archive = folder / "app.zip";
        entry.make(archive);
        EXPECT_TRUE(returns_without_waiting(archive, [&] {
            EXPECT_THROW(sha256_file_hex(archive.string()), std::runtime_error);
        }));
    }
}

TEST(UnreadableTrust, AnInstalledManifestOrSignatureThatIsNoRegularFileCannotTell) {
    const TestSigningKey signer;
    const std::string manifest = R"({"version": 4, "files": ["app.zip"]})";
    for (const std::string unreadable : {"update_info.inf", "update_info.inf.minisig"}) {
        for (const UnreadableEntry& entry : unreadable_entries()) {
            SCOPED_TRACE(unreadable + " is " + entry.kind);
            const TempDir folder;
            write_file(folder / "update_info.inf", manifest);
            write_file(folder / "update_info.inf.minisig", signer.sign(manifest));
            fs::remove(folder / unreadable);
            entry.make(folder / unreadable);
            EXPECT_TRUE(returns_without_waiting(folder / unreadable, [&] {
                EXPECT_THROW(verified_installed_manifest(folder.str() + "/",
                                                         signer.public_key_line(), ""),
                             std::runtime_error);
            }));
        }
    }
}
