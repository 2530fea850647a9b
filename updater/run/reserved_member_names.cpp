/*
 * Builds the list of names that archive members may not take, each paired with the sentence that
 * says why. Names known beforehand go in first, then those the manifest itself yields through its
 * archive entries and its index entries. The installation builds the list once, before its first
 * archive, and hands the same list to both the early and the usual unpacking.
 */
#include "reserved_member_names.h"

#include "updater/files/file_names.h"
#include "updater/platform/fs_path.h"
#include "updater/text/regex.h"

#include <string>

namespace {

// The name is kept exactly as given; only the sentence shows its printable form. A name reserved
// twice is listed twice.
void reserve(ReservedNames& names, const std::string& name, const std::string& what) {
    names.push_back(ReservedName{name, printable_file_name(name) + " is " + what});
}

// Stored under these names in the working folder, an archive or an index would be replaced
// by the member unpacked beside it, the archive while it is read.
void reserve_stored_files(ReservedNames& names, const Json& update_inf) {
    if (!update_inf.is_object()) {
        return;
    }
    if (update_inf.contains("files") && update_inf["files"].is_array()) {
        for (const Json& f : update_inf["files"]) {
            if (f.is_string() && archive_test(f.get_ref<const std::string&>())) {
                // An entry "win/app.zip" reserves "app.zip", since only the last segment names the
                // stored file.
                reserve(names, stored_name(f.get<std::string>()),
                        "the name this update stores an archive under");
            }
        }
    }
    if (update_inf.contains("index") && update_inf["index"].is_object()) {
        for (const auto& [archive, index] : update_inf["index"].items()) {
            // The key, an archive's name, plays no part here; an index that is not a text is
            // passed over.
            if (index.is_string()) {
                reserve(names, stored_name(index.get<std::string>()),
                        "the name this update stores an archive's index under");
            }
        }
    }
}

}  // namespace

ReservedNames reserved_member_names(const InstallJob& job) {
    ReservedNames names;
    reserve(names, std::string(working_folder_name), "the working folder's name");
    const std::string record_name = utf8_text(fs_path(job.record_path).filename());
    // A record path that ends in a separator has no file name, so there is nothing to reserve.
    if (!record_name.empty()) {
        reserve(names, record_name,
                "the updater's record of the installed version, which only the updater writes");
    }
    reserve(names, std::string(lock_file_name),
            "the lock that keeps updates of this installation one at a time");
    reserve(names, std::string(update_info_file), "the manifest this update read and installs");
    // Reserved with or without a key.
    reserve(names, std::string(update_info_file) + ".minisig",
            "the signature of the manifest this update installs");
    reserve_stored_files(names, job.update_inf);
    return names;
}
