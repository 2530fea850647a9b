/*
 * Builds the table of faults that lie in the disk and the folders: files that cannot be replaced,
 * too little room at each stage of a run, and links, files or FIFOs where a folder or the record
 * belongs. Faults of space use a small tmpfs with sizes chosen so that just one stage runs out,
 * and their mends remount it larger. A file that cannot be placed does not fail the run: the
 * status stays 0, but the record keeps the old version, except where the file is the running
 * updater itself.
 */
#include "fault_steps.h"
#include "fault_table.h"
#include "support/file_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An empty `relative` means the row's own tmpfs, and "data" the one mounted inside the
// installation. The mount is looked up when the function runs, after the fault has made it. A
// remount changes the limits of a tmpfs and keeps its files.
std::function<void(FaultScene&)> remount(std::string relative, std::string options) {
    return [=](FaultScene& s) { s.mounted(relative).remount(options); };
}

// Serves texts whose middle depends on the machine, such as the free space: a row's `error` gives
// the fixed start and this checks a later part.
std::function<void(FaultScene&, const StartResult&)> expect_error_says(std::string part) {
    return [=](FaultScene&, const StartResult& run) {
        EXPECT_TRUE(contains(run.err, part)) << "standard error does not say " << part;
    };
}

std::function<void(FaultScene&, const StartResult&)> expect_logged_containing(std::string part) {
    return [=](FaultScene&, const StartResult& run) {
        const auto lines = lines_of(run.out);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line) { return contains(line, part); }))
            << "no line says " << part;
    };
}

// Who started the program left something other than a folder where it makes its working
// folder.
const std::string working_place_cleared =
    "Removed {working}: the working folder's place held a link or a file, not a folder";

// The published archive with a new build of the updater itself: the program with a byte more,
// which still runs.
void publish_new_updater(FaultScene& s) {
    // The new program is derived from the installed one, so it differs in content and can still be
    // started. The member needs the mode 0100755, a regular file with execute permission.
    auto files = published_files();
    files["Update"] = s.old_files().at("Update") + "\n";
    s.publish(published_with({unix_zip_member("Update", files["Update"], 0100755)}), files);
}

}  // namespace

std::vector<FaultRow> disk_rows() {
    return {
        {.name = "folder_where_a_file_goes",
         .fault = [](FaultScene& s) {
             // A rename cannot put a file over a folder, so this one member fails while the others
             // are copied. The file must be removed first, or the folder could not take its name.
             fs::remove(s.folder() / "app.txt");
             s.forget_old_file("app.txt");
             s.add_old_file("app.txt/inner.txt", "a folder stands where the file goes");
         },
         .status = 0, .last_line = not_recorded,
         .lines = {"Copying {working}//app.txt to {folder}/",
                   "cannot replace {folder}//app.txt: Is a directory"},
         .files = Version::new_one, .record = Version::old_one, .stay_old = {"app.txt"},
         .mend = [](FaultScene& s) {
             fs::remove_all(s.folder() / "app.txt");
             s.forget_old_file("app.txt/inner.txt");
         }},
        {.name = "file_that_cannot_be_replaced",
         .fault = [](FaultScene& s) { s.make_immutable_or_skip("app.txt"); },
         .status = 0, .last_line = not_recorded,
         .lines = {"Copying {working}//app.txt to {folder}/",
                   "cannot replace {folder}//app.txt: Operation not permitted"},
         .files = Version::new_one, .record = Version::old_one, .stay_old = {"app.txt"},
         .mend = [](FaultScene& s) { s.immutable("app.txt").release(); }},
        {.name = "running_updater_that_cannot_be_replaced",
         .fault = [](FaultScene& s) {
             // Unlike app.txt in the row above, an Update that stays old does not hold back the
             // record: the version counts as installed. That is why the row also lists it as
             // staying old for good, even after the immutable flag is released.
             publish_new_updater(s);
             s.make_immutable_or_skip("Update");
         },
         .status = 0, .last_line = recorded,
         .lines = {"cannot replace {folder}//Update: Operation not permitted"},
         .files = Version::new_one, .record = Version::new_one,
         .stay_old = {"Update"}, .stay_old_for_good = {"Update"},
         .mend = [](FaultScene& s) { s.immutable("Update").release(); }},
        {.name = "archive_replaces_the_running_updater",
         .fault = publish_new_updater,
         .status = 0, .last_line = recorded,
         .files = Version::new_one, .record = Version::new_one},
        {.name = "member_inflating_far_beyond_the_free_space", .tmpfs = "size=96m",
         .fault = [](FaultScene& s) {
             // Zeros deflate to a tiny fraction of their size, so the archive itself fits easily
             // on the 96 MiB disk. Only the 256 MiB its members need do not, and the run must find
             // that out from the sizes before it writes them.
             s.publish(published_with({zip_member("huge.bin", std::string(256 * mib, '\0'))}));
         },
         .status = 1, .last_line = unzipping,
         .error = "cannot unpack {working}/app.zip: its members need 256.0 MiB, and the disk of ",
         .also = expect_error_says("of which stay free for other programs"),
         .mend = remount("", "size=640m")},
        {.name = "disk_full_during_the_download", .tmpfs = "size=96m",
         .fault = [](FaultScene& s) {
             // Stored and incompressible, the member makes the archive as large as its content:
             // 128 MiB against a disk of 96 MiB. The run therefore stops at the download, before
             // anything is unpacked.
             s.publish(published_with({stored_member("big.bin", incompressible_bytes(128 * mib))}));
         },
         .status = 1, .last_line = archive_matched,
         .error = "cannot download {archive_url}: the file needs 128.0 MiB more, and the disk of ",
         .also = expect_error_says("of which stay free for other programs"),
         .mend = remount("", "size=512m")},
        {.name = "disk_full_during_the_unpacking", .tmpfs = "size=96m",
         .fault = [](FaultScene& s) {
             // Each part of 4 MiB would fit by itself, and only the sum of 32 x 4 = 128 MiB is too
             // much. A part is one repeated letter, so the archive stays small and the download
             // succeeds.
             std::vector<ZipMemberSpec> parts;
             for (int i = 0; i < 32; ++i) {
                 parts.push_back(zip_member("data/part" + std::to_string(i) + ".bin",
                                            std::string(4 * mib, static_cast<char>('a' + i % 26))));
             }
             s.publish(published_with(parts));
         },
         .status = 1, .last_line = unzipping,
         .error = "cannot unpack {working}/app.zip: its members need 128.0 MiB, and the disk of ",
         .also = [](FaultScene& s, const StartResult& run) {
             expect_error_says("of which stay free for other programs")(s, run);
             // Nothing of the refused archive stays to hold the room.
             EXPECT_EQ(names_in(s.working_folder()), std::set<std::string>{"update_info.inf"});
         },
         .mend = remount("", "size=512m")},
        {.name = "disk_full_during_the_merge",
         .fault = [](FaultScene& s) {
             // Within one file system the merge only renames and needs no space; a folder of
             // the installation on another one is copied into.
             s.mount_or_skip("data", "size=4m");
             // The old file must be written after the mount, which would otherwise hide it. It
             // takes 2 of the 4 MiB, so the 3 MiB of the new one do not fit beside it: 5 MiB are
             // needed while both exist. The old file must survive the failed copy; after the mend
             // 16 MiB hold both.
             s.add_old_file("data/big.bin", std::string(2 * mib, 'o'));
             s.publish(published_with({zip_member("data/big.bin", std::string(3 * mib, 'n'))}));
         },
         .status = 0, .last_line = not_recorded,
         .lines = {"Copying {working}//data/big.bin to {folder}//data"},
         .files = Version::new_one, .record = Version::old_one, .stay_old = {"data/big.bin"},
         .also = expect_logged_containing("filesystem error: cannot copy: "),
         .mend = remount("data", "size=16m")},
        {.name = "working_folder_a_link_to_a_folder_of_others",
         .fault = [](FaultScene& s) {
             // The neighbour's folder has a file in a subfolder, which clearing the working folder
             // through the link would delete, and an update_info.inf, which the run's own manifest
             // would overwrite. Only the link may be removed.
             s.add_neighbour_file("victim/thesis.txt", "a user's thesis");
             s.add_neighbour_file("victim/docs/notes.txt", "a user's notes");
             s.add_neighbour_file("victim/update_info.inf", "a user's file of that name");
             fs::create_directory_symlink(s.watched() / "victim", s.working_folder());
         },
         .status = 0, .last_line = recorded,
         .lines = {working_place_cleared},
         .files = Version::new_one, .record = Version::new_one},
        {.name = "a_folder_link_in_the_installation_leading_out_of_it",
         .fault = [](FaultScene& s) {
             // x.txt exists behind the link and would be overwritten, while new.txt would be added
             // there. Neither may happen, so both count as not placed and the record stays old.
             s.add_neighbour_file("libdir/x.txt", "a file of others");
             s.plant_folder_link("plugins", s.watched() / "libdir");
             s.publish(published_with({zip_member("plugins/x.txt", "new"), zip_member("plugins/new.txt", "new")}));
         },
         .status = 0, .last_line = not_recorded,
         .lines = {"{folder}//plugins leads to {watched}/libdir, outside the installation: nothing is "
                   "copied into it"},
         .files = Version::new_one, .record = Version::old_one,
         .stay_old = {"plugins/x.txt", "plugins/new.txt"},
         .mend = [](FaultScene& s) { fs::remove(s.folder() / "plugins"); }},
        {.name = "working_folder_a_file",
         .fault = [](FaultScene& s) {
             write_file(s.working_folder(), "a file where the working folder goes");
         },
         .status = 0, .last_line = recorded,
         .lines = {working_place_cleared},
         .files = Version::new_one, .record = Version::new_one},
        {.name = "working_folder_a_fifo",
         .fault = [](FaultScene& s) {
             // A FIFO cannot be treated like a file: opening it to read waits until somebody opens
             // it to write.
             ASSERT_EQ(::mkfifo(s.working_folder().c_str(), 0600), 0);
         },
         .status = 0, .last_line = recorded,
         .lines = {working_place_cleared},
         .files = Version::new_one, .record = Version::new_one},
        // The record is read before anything else: a FIFO there counts as unreadable at once,
        // so the run goes on as without a record and the record write replaces it.
        {.name = "record_a_fifo",
         .fault = [](FaultScene& s) {
             // mkfifo fails when the name is taken, so the old record goes first.
             fs::remove(s.record());
             ASSERT_EQ(::mkfifo(s.record().c_str(), 0600), 0);
         },
         .ends_within = std::chrono::seconds(60),
         .status = 0, .last_line = recorded,
         .lines = {"Consider registering the product for updates"},
         .files = Version::new_one, .record = Version::new_one,
         .also = [](FaultScene& s, const StartResult&) {
             // symlink_status looks at the entry itself, so even a dangling link under this name
             // would be noticed.
             EXPECT_FALSE(fs::exists(fs::symlink_status(s.folder() / "registration.inf.unreadable")))
                 << "a FIFO has no content to keep";
         },
         .mend = [](FaultScene& s) {
             // A run that went as expected has left a regular file, which is kept. Otherwise the
             // FIFO is still there and would get in the way of the next reader, so the old record
             // is put back.
             if (!fs::is_regular_file(fs::symlink_status(s.record()))) {
                 fs::remove(s.record());
                 write_file(s.record(), FaultScene::old_record);
             }
         }},
        {.name = "disk_full_during_the_record_write", .tmpfs = "size=96m",
         .fault = [](FaultScene& s) {
             // Room for exactly what the run makes before the record: the lock file, the
             // working folder, the manifest, the archive, two members and their folder (moved
             // into the installation whole, as the installation lacks it). Every member is a
             // new file, so the merge frees no room; both are empty, so none is unpacked
             // while the archive arrives, which would take one more for a while.
             s.publish({zip_member("new.txt", ""), zip_member("added/y.txt", "")});
             // Counted last, when everything the fault makes exists. With 40 inodes in use the
             // limit becomes 47: the run's seven fit, and the temporary file for the record is the
             // eighth. The disk then reports no space although bytes are free.
             const auto in_use = inodes_in_use(s.folder());
             s.mounted("").remount("nr_inodes=" + std::to_string(in_use + 7));
         },
         .status = 0,
         .lines = {recorded},
         .files = Version::new_one, .record = Version::old_one,
         .also = [](FaultScene&, const StartResult& run) {
             // The line `recorded` is logged before the record is written, so it appears in the
             // output although the write fails, and the error comes after it.
             const std::string last = last_line_of(run.out);
             EXPECT_EQ(last, "cannot create a temporary file for ./registration.inf: No space "
                             "left on device");
         },
         .mend = remount("", "nr_inodes=100000")},
    };
}
