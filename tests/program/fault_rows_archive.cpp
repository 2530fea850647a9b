/*
 * Builds the table of faults that lie in the archive: damaged bytes, member names that must not be
 * followed, and leftovers in the folders. A row's fault prepares the scene before the run, and the
 * other fields say how the run must end: exit status, last line, error text, and which version the
 * files and the record show. Rows that fail or leave a file old carry a mend, which takes the
 * cause away. Faults that spoil bytes serve them in the published archive's place, while faults
 * made of odd members publish a new archive.
 */
#include "fault_steps.h"
#include "fault_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Serves `bytes` made from the published archive in its place.
std::function<void(FaultScene&)> serve_archive(
    std::function<std::string(const std::string&)> bytes) {
    // The published archive is read when the fault runs, not when the table is built, since there
    // is no scene before that. `bytes` is captured by value because the returned function outlives
    // this call.
    return [bytes](FaultScene& s) { s.serve(archive, bytes(s.published_archive())); };
}

// Content the CRC row finds in the archive's bytes and spoils.
const std::string crc_marker = "PAYLOAD-TO-SPOIL-0123456789";

}  // namespace

// The designated initialisers have to follow the order in which FaultRow declares its fields, and
// a field left out keeps its default. Rows with status 1 stop at the unpacking; those with status
// 0 go on to the merge, even when some members are skipped.
std::vector<FaultRow> archive_rows() {
    return {
        {.name = "archive_truncated",
         .fault = serve_archive(
             [](const std::string& good) { return good.substr(0, good.size() / 2); }),
         .status = 1, .last_line = unzipping,
         .error = "cannot unpack {working}/app.zip: ",
         .mend = serve_published},
        {.name = "archive_crc_error_in_the_last_member",
         .fault = [](FaultScene& s) {
             s.publish(published_with(
                 {stored_member("spoilt.txt", "before " + crc_marker + " after")}));
             // The member is stored uncompressed, so the marker stands in the archive as written
             // and find() can locate it. Flipping bit 0x20 of its fourth byte turns the L of
             // PAYLOAD into a lowercase l: the length stays the same and only the checksum can
             // tell.
             std::string bytes = s.published_archive();
             bytes[bytes.find(crc_marker) + 3] ^= 0x20;
             s.serve(archive, bytes);
         },
         .status = 1, .last_line = unzipping,
         .error = "cannot unpack {working}/app.zip: member spoilt.txt: CRC error",
         .also = [](FaultScene& s, const StartResult&) {
             EXPECT_FALSE(fs::exists(s.working_folder() / "spoilt.txt"))
                 << "a damaged member leaves no file";
         },
         .mend = serve_published},
        {.name = "archive_member_compressed_with_bzip2",
         .fault = [](FaultScene& s) {
             ZipMemberSpec packed = zip_member("packed.txt", compressible_text(100));
             packed.method = 12;  // bzip2
             s.serve(archive, zip_bytes(published_with({packed})));
         },
         .status = 1, .last_line = unzipping,
         .error = "cannot unpack {working}/app.zip: member packed.txt is compressed with bzip2; "
                  "only stored and deflate members are unpacked",
         .mend = serve_published},
        {.name = "archive_not_a_zip_file",
         .fault = serve_archive([](const std::string&) { return "<html>maintenance</html>"; }),
         .status = 1, .last_line = unzipping,
         .error = "cannot unpack {working}/app.zip: Not a zip archive",
         .mend = serve_published},
        {.name = "members_leading_out_of_the_working_folder",
         .fault = [](FaultScene& s) {
             // The names try each way out: parent folders, backslashes, an absolute path and drive
             // letters. In sub/../../../ the first .. only undoes sub, so the path ends two levels
             // up. C:name without a slash is relative to the current folder of that drive on
             // Windows. The run must still succeed with just the published files, so these members
             // are left out rather than failing the archive.
             s.publish(published_with({zip_member("../escaped-one-level.txt", "evil"),
                                       zip_member("../../escaped-two-levels.txt", "evil"),
                                       zip_member("sub/../../../escaped-through-sub.txt", "evil"),
                                       zip_member("..\\escaped-backslash.txt", "evil"),
                                       zip_member((s.watched() / "escaped-absolute.txt").string(),
                                                  "evil"),
                                       zip_member("C:/escaped-drive.txt", "evil"),
                                       zip_member("C:escaped-drive-relative.txt", "evil")}),
                       published_files());
         },
         .status = 0, .last_line = recorded,
         .files = Version::new_one, .record = Version::new_one},
        {.name = "link_members",
         .fault = [](FaultScene& s) {
             // A member written through a link member would land outside. Unpacked, the link
             // is a plain file, so the member behind it has no folder to go to.
             s.publish(published_with({unix_zip_member("link.txt", "../../sibling.txt", 0120777),
                                       unix_zip_member("escape", "../..", 0120777),
                                       zip_member("escape/evil.txt", "written through a link")}));
         },
         .status = 1, .last_line = unzipping,
         .error = "cannot unpack {working}/app.zip: ",
         .mend = [](FaultScene& s) {
             // The link member stays in the mended archive, as it does no harm as a plain file.
             // Only the pair goes in which one member needs the other to be a folder.
             s.publish(published_with({unix_zip_member("link.txt", "../../sibling.txt", 0120777)}));
         }},
        {.name = "member_name_not_utf8",
         .fault = [](FaultScene& s) {
             // Without the UTF-8 flag a name is code page 437, as ZIP tools have always read it:
             // byte E9 is a Greek theta there.
             auto files = published_files();
             files["caf\u0398.txt"] = "a name in an old code page";
             // The name is built with an X in the place of the odd byte, so that swapping one byte
             // for one keeps every length and offset in the archive right.
             std::string bytes =
                 zip_bytes(published_with({zip_member("cafX.txt", "a name in an old code page")}));
             // A ZIP archive holds each name twice, in the member's local header and in the
             // central directory, and both must change. A patched name no longer matches, so the
             // search moves on to the next one.
             for (auto at = bytes.find("cafX.txt"); at != std::string::npos;
                  at = bytes.find("cafX.txt", at)) {
                 bytes[at + 3] = '\xE9';
             }
             s.publish_archive(bytes, files);
         },
         .status = 0, .last_line = recorded,
         .files = Version::new_one, .record = Version::new_one},
        {.name = "member_names_windows_refuses",
         .fault = [](FaultScene& s) {
             // A Linux file system would take all three names. The expected files are still the
             // plain published ones, so the members are left out there too.
             s.publish(published_with({zip_member("app.txt:stream", "a hidden stream on Windows"),
                                       zip_member("star*.txt", "wildcard"),
                                       zip_member("what?.txt", "wildcard")}),
                       published_files());
         },
         .status = 0, .last_line = recorded,
         .files = Version::new_one, .record = Version::new_one},
        {.name = "member_name_of_250_bytes",
         .fault = [](FaultScene& s) {
             // Near the file systems' limit of 255 bytes a name has no room for a suffix, so
             // the member's temporary file must not borrow its name.
             s.publish(published_with({zip_member("long/" + std::string(246, 'n') + ".txt",
                                                  "a long name")}));
         },
         .status = 0, .last_line = recorded,
         .files = Version::new_one, .record = Version::new_one},
        {.name = "member_in_a_folder_named_like_the_working_folder",
         .fault = [](FaultScene& s) {
             // The check is on the first folder of the member's path, so everything below my_tmp/
             // is skipped, whatever the file is called.
             s.publish(published_with({zip_member("my_tmp/inner.txt", "in the working folder")}),
                       published_files());
         },
         .status = 0, .last_line = recorded,
         .lines = {"Skipping member my_tmp/inner.txt: my_tmp is the working folder's name"},
         .files = Version::new_one, .record = Version::new_one},
        {.name = "file_member_named_like_the_working_folder",
         .fault = [](FaultScene& s) {
             s.publish(published_with({zip_member("my_tmp", "where the working folder goes")}),
                       published_files());
         },
         .status = 0, .last_line = recorded,
         .lines = {"Skipping member my_tmp: my_tmp is the working folder's name"},
         .files = Version::new_one, .record = Version::new_one},
        {.name = "record_member_and_a_file_that_cannot_be_placed",
         .fault = [](FaultScene& s) {
             // A vendor packed a copy of an installed product, its record with it.
             s.publish(published_with({zip_member("registration.inf", FaultScene::new_record)}),
                       published_files());
             // The file has to go before a folder of the same name can be made. With app.txt left
             // out of place the old record must stay, and the packed registration.inf would break
             // that if it were copied: it holds the new record, so the installation would count as
             // updated while app.txt is missing.
             fs::remove(s.folder() / "app.txt");
             s.forget_old_file("app.txt");
             s.add_old_file("app.txt/inner.txt", "a folder stands where the file goes");
         },
         .status = 0, .last_line = not_recorded,
         .lines = {"Skipping member registration.inf: registration.inf is the updater's record "
                   "of the installed version, which only the updater writes",
                   "cannot replace {folder}//app.txt: Is a directory"},
         .files = Version::new_one, .record = Version::old_one, .stay_old = {"app.txt"},
         .mend = [](FaultScene& s) {
             // The folder holds inner.txt, so a plain remove would fail on it. The scene's list of
             // old files is brought in line with the disk.
             fs::remove_all(s.folder() / "app.txt");
             s.forget_old_file("app.txt/inner.txt");
         }},
        {.name = "member_named_like_the_archive",
         .fault = [](FaultScene& s) {
             // The downloaded archive lies in the working folder as app.zip, so a member of that
             // name would claim the path of the very file it is read from.
             s.publish(published_with({zip_member("app.zip", "a stale copy of the archive")}),
                       published_files());
         },
         .status = 0, .last_line = recorded,
         .lines = {"Skipping member app.zip: app.zip is the name this update stores an archive "
                   "under"},
         .files = Version::new_one, .record = Version::new_one},
        {.name = "twenty_thousand_small_files",
         // Removing the test's 20,000 files from a busy disk takes longer than the update.
         .tmpfs = "size=256m", .tmpfs_if_root = true,
         .fault = [](FaultScene& s) {
             // A hundred files go into each of 200 folders, d0 to d199: file 12345 becomes
             // d123/f12345.txt.
             std::vector<ZipMemberSpec> many;
             for (int i = 0; i < 20'000; ++i) {
                 const std::string number = std::to_string(i);
                 many.push_back(zip_member("d" + std::to_string(i / 100) + "/f" + number + ".txt",
                                           "small file " + number + "\n"));
             }
             s.publish(published_with(many));
         },
         .status = 0, .last_line = recorded,
         .files = Version::new_one, .record = Version::new_one,
         .cost_report = "install_20000_files"},
        {.name = "leftovers_of_an_earlier_run",
         .fault = [](FaultScene& s) {
             // These files carry names the new run also uses or could pass over: app.txt is a real
             // member's name, old/member.txt belongs to no member, and the .part file looks like a
             // download under way. None of their content may reach the installation.
             fs::create_directories(s.working_folder() / "old");
             write_file(s.working_folder() / "old" / "member.txt", "of another version");
             write_file(s.working_folder() / "app.txt", "of another version");
             write_file(s.working_folder() / ".update-0123456789ab.part", "half a download");
             // A record write killed before its file was moved into place.
             write_file(s.folder() / ".update-fedcba987654.part", R"({"vers)");
         },
         .status = 0, .last_line = recorded,
         .files = Version::new_one, .record = Version::new_one},
    };
}
