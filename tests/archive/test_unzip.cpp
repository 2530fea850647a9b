/*
 * Builds small zip archives, spoils some of them, unpacks each with unzip_archive and compares
 * what is then on disk with what the case lists. An intact or empty archive must give exactly the
 * listed tree. A damaged one must end in an UnzipError and may leave only whole files from the
 * list. Members whose names lead out of the folder are skipped without an error.
 */
#include "updater/archive/unzip.h"

#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "updater/platform/fs_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {


// Content that a damaged-archive case finds in the archive's bytes and spoils.
const std::string crc_marker = "PAYLOAD-TO-SPOIL-0123456789";

// How spoil changes the archive once it is written. The test expects success for intact and empty
// only, so a new form counts as damaged unless the test's condition is extended.
enum class ArchiveForm {
    intact,
    empty,                    // no members at all
    truncated,                // the second half cut off
    crc_error,                // one byte of the stored member holding crc_marker changed
    last_byte_changed,        // the last byte of crc_marker changed, at the member's end
    listed_crc_changed,       // the last byte of the last member's CRC-32 in the directory
    damaged_compressed_data,  // one byte in the middle of the file changed
    not_a_zip,                // a text file
};

// Rewrites the archive in place. The ASSERT macros need a void function and leave only this one:
// if a marker is not found, the failure is recorded, the file stays as it was and the calling test
// goes on.
void spoil(const fs::path& archive, ArchiveForm form) {
    std::string bytes = read_file(archive);
    switch (form) {
    case ArchiveForm::intact: return;
    // A bare end-of-central-directory record: four signature bytes and 18 zeros make 22 bytes, its
    // smallest size, and the zeros stand for no members and no comment.
    case ArchiveForm::empty: bytes = std::string("PK\x05\x06", 4) + std::string(18, '\0'); break;
    // The end-of-central-directory record comes last in a zip file, so it is lost with the second
    // half.
    case ArchiveForm::truncated: bytes.resize(bytes.size() / 2); break;
    case ArchiveForm::crc_error: {
        const std::size_t at = bytes.find(crc_marker);
        ASSERT_NE(at, std::string::npos);
        // A second occurrence would leave it open which member gets spoiled.
        ASSERT_EQ(bytes.find(crc_marker, at + 1), std::string::npos);
        // Turns the L of PAYLOAD (0x4C) into l (0x6C). The length stays the same, so all offsets
        // and sizes still hold and only the checksum can tell.
        bytes[at + 3] ^= 0x20;
        break;
    }
    case ArchiveForm::last_byte_changed: {
        const std::size_t at = bytes.find(crc_marker);
        ASSERT_NE(at, std::string::npos);
        // Turns the final 9 (0x39) into 8 (0x38). With the marker at the member's end, a checksum
        // that missed the last byte would not notice.
        bytes[at + crc_marker.size() - 1] ^= 0x01;
        break;
    }
    case ArchiveForm::listed_crc_changed: {
        // The directory follows the data of all members, so the last signature in the file belongs
        // to the directory entry of the last member.
        const std::size_t at = bytes.rfind(std::string("PK\x01\x02", 4));
        ASSERT_NE(at, std::string::npos);
        // Offsets 16 to 19 hold the checksum, so this changes its most significant byte: a
        // comparison of the lower bytes alone would miss it. The member's data stay intact.
        bytes[at + 19] ^= 0x01;  // the CRC-32 is at 16, least significant byte first
        break;
    }
    // This falls into compressed data only if that data outweighs the headers around it, so a case
    // with this form needs one large member.
    case ArchiveForm::damaged_compressed_data: bytes[bytes.size() / 2] ^= 0x55; break;
    case ArchiveForm::not_a_zip: bytes = "This is a plain text file, not an archive.\n"; break;
    }
    write_file(archive, bytes);
}

// Stored rather than deflated, so that crc_marker stands in the archive as plain bytes for spoil
// to find. The text around it keeps the changed byte away from both ends of the content.
ZipMemberSpec damaged_member(std::string name) {
    ZipMemberSpec member = zip_member(std::move(name), "before " + crc_marker + " after");
    member.stored = true;
    return member;
}

// A stored member whose last bytes are crc_marker.
ZipMemberSpec member_ending_in_marker(std::string name) {
    ZipMemberSpec member = zip_member(std::move(name), compressible_text(50) + crc_marker);
    member.stored = true;
    return member;
}

ZipMemberSpec stored_member(std::string name, std::string content) {
    ZipMemberSpec member = zip_member(std::move(name), std::move(content));
    member.stored = true;
    return member;
}

// Carries a read-only bit, yet its case lists no permissions and so expects those of any new file.
ZipMemberSpec dos_member(std::string name, std::string content) {
    ZipMemberSpec member = zip_member(std::move(name), std::move(content));
    member.dos_attributes = 0x21;  // read-only, archive
    return member;
}

// Puts the given member ahead of sixty small ones spread over six folders; i = 13 gives
// many/1/f13. many_member_files builds the expected side with the same loop, so names and contents
// must be changed in both together.
std::vector<ZipMemberSpec> many_members_after(ZipMemberSpec first) {
    std::vector<ZipMemberSpec> members{std::move(first)};
    for (int i = 0; i < 60; ++i) {
        members.push_back(zip_member("many/" + std::to_string(i % 6) + "/f" + std::to_string(i),
                                     "content " + std::to_string(i)));
    }
    return members;
}

// Leaves out the member that many_members_after puts first: it is the damaged one, and any trace
// of it on disk must count as an unexpected file.
std::map<std::string, std::string> many_member_files() {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 60; ++i) {
        files["many/" + std::to_string(i % 6) + "/f" + std::to_string(i)] =
            "content " + std::to_string(i);
    }
    return files;
}

// The cases use designated initialisers, which C++ accepts only in the order of declaration, so
// moving a field breaks cases that set it. Fields left out take the defaults given here.
struct UnpackCase {
    std::string test_name;
    // The order matters for listed_crc_changed, which spoils the last directory entry: the member
    // meant to fail has to come last.
    std::vector<ZipMemberSpec> members = {};
    ArchiveForm form = ArchiveForm::intact;
    // An intact archive leaves exactly these files and folders below the folder it is
    // unpacked into; a damaged one at most these, each file complete.
    std::map<std::string, std::string> files = {};
    // Every level is listed, whether a member names it or a file merely lies below it:
    // a/b/c/deep.txt brings a, a/b and a/b/c.
    std::set<std::string> folders = {};
    // The bits of some of the files; the others get those of a new file.
    std::map<std::string, fs::perms> permissions = {};
    // The process's umask while unpacking.
    unsigned umask = 022;
};

std::ostream& operator<<(std::ostream& out, const UnpackCase& c) { return out << c.test_name; }

class Unpacking : public testing::TestWithParam<UnpackCase> {};

TEST_P(Unpacking, WritesOnlyBelowTheFolderAndOnlyWholeFiles) {
    const UnpackCase& c = GetParam();
    const TempDir dir;
    const fs::path archive = dir / "archive.zip";
    const fs::path out = dir / "out";
    fs::create_directory(out);
    write_zip(archive, c.members);
    spoil(archive, c.form);
#ifndef _WIN32
    // Has to come before new_file_permissions, so that the bits used for comparison arise under
    // the same umask as the unpacked files.
    const ScopedUmask umask(c.umask);
#endif
    // Read only in the non-Windows block below, hence the attribute. It is given the outer folder,
    // not out, so it cannot disturb the tree being compared, and it must leave nothing behind,
    // because the check of names at the end allows only the archive and out.
    [[maybe_unused]] const fs::perms new_file_bits = new_file_permissions(dir.path());

    // Whether an error is wanted depends on the form, and the disk is checked either way, so the
    // outcome is noted here and judged below. An exception of another type is not caught and fails
    // the test.
    bool failed = false;
    try {
        unzip_archive(utf8_text(archive), utf8_text(out));
    } catch (const UnzipError& error) {
        failed = true;
        EXPECT_NE(std::string(error.what()).find(utf8_text(archive)), std::string::npos)
            << error.what();
    }

    const FileTree tree = tree_below(out);
    // Checked for damaged archives as well. Link members must come out as plain files, so even one
    // link in the tree fails here.
    EXPECT_EQ(tree.others, std::set<std::string>{}) << "links or other non-files";
    // An archive without members is valid: it unpacks to nothing and raises no error.
    if (c.form == ArchiveForm::intact || c.form == ArchiveForm::empty) {
        EXPECT_FALSE(failed);
        EXPECT_EQ(tree.files, c.files);
        EXPECT_EQ(tree.folders, c.folders);
    } else {
        EXPECT_TRUE(failed);
        // How much was written before the failure is left open, so a listed file may be absent.
        // One that exists must be listed and complete; a half-written file or a member known to be
        // damaged fails.
        for (const auto& [path, content] : tree.files) {
            // ASSERT rather than EXPECT, since at() on the next line would throw for a path that
            // is not listed.
            ASSERT_TRUE(c.files.contains(path)) << "unexpected file " << path;
            EXPECT_EQ(content, c.files.at(path)) << path;
        }
        for (const std::string& folder : tree.folders) {
            EXPECT_TRUE(c.folders.contains(folder)) << "unexpected folder " << folder;
        }
    }
#ifndef _WIN32
    // The listed bits are those left after the umask, not those in the archive: 0666 under 022
    // gives 0644, and 0755 under 077 gives 0700. A file without an entry must match new_file_bits.
    for (const auto& [path, content] : tree.files) {
        const auto expected = c.permissions.find(path);
        EXPECT_EQ(permissions_of(out / path),
                  expected != c.permissions.end() ? expected->second : new_file_bits)
            << path;
    }
#endif
    // Nothing beside the folder, nor at the places an absolute name points to.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"archive.zip", "out"}));
    // Looked up at the real root of the file system, so a file of such a name that was there
    // beforehand fails the cases too.
    for (const char* outside : {"/abs.txt", "/x.txt", "/evil.txt", "/evil2.txt", "/evil3.txt"}) {
        EXPECT_FALSE(fs::exists(outside)) << outside;
    }
}

// The names follow the way ls prints a mode, with underscores for dashes: 0644 here, 0755 and 0640
// below.
constexpr auto rw_r__r__ = fs::perms::owner_read | fs::perms::owner_write |
                           fs::perms::group_read | fs::perms::others_read;
constexpr auto rwxr_xr_x = fs::perms::owner_all | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec;
constexpr auto rw_r_____ = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

// Each case with a skipped member also has kept.txt, which shows that the skip does not stop the
// rest. The link members list no permissions, so their stored 0777 must not reach the files. The
// last two cases list no files or folders, so nothing at all may remain after the error. The
// checksum cases leave the damaged member out of the files but list its folder, which may exist by
// then.
INSTANTIATE_TEST_SUITE_P(
    Archives, Unpacking,
    testing::Values(
        UnpackCase{.test_name = "nested_folders",
                   .members = {zip_member("top.txt", "top"),
                               zip_member("a/b/c/deep.txt", "deep"),
                               zip_member("a/side.txt", "side"), zip_member("empty/", "")},
                   .files = {{"top.txt", "top"},
                             {"a/b/c/deep.txt", "deep"},
                             {"a/side.txt", "side"}},
                   .folders = {"a", "a/b", "a/b/c", "empty"}},
        UnpackCase{.test_name = "backslashes_separate_folders",
                   .members = {zip_member("win\\path\\file.txt", "w")},
                   .files = {{"win/path/file.txt", "w"}},
                   .folders = {"win", "win/path"}},
        UnpackCase{.test_name = "executable_keeps_its_run_bit_without_setuid",
                   .members = {unix_zip_member("bin/tool", "#!/bin/sh\n", 0104755),
                               unix_zip_member("bin/notes", "n", 0100640),
                               unix_zip_member("bin/plain", "p", 0100644)},
                   .files = {{"bin/tool", "#!/bin/sh\n"}, {"bin/notes", "n"}, {"bin/plain", "p"}},
                   .folders = {"bin"},
                   .permissions = {{"bin/tool", rwxr_xr_x},
                                   {"bin/notes", rw_r_____},
                                   {"bin/plain", rw_r__r__}}},
        UnpackCase{.test_name = "umask_withholds_bits_as_for_any_new_file",
                   .members = {unix_zip_member("shared/rw", "rw", 0100666),
                               unix_zip_member("shared/rwx", "rwx", 0100777)},
                   .files = {{"shared/rw", "rw"}, {"shared/rwx", "rwx"}},
                   .folders = {"shared"},
                   .permissions = {{"shared/rw", rw_r__r__}, {"shared/rwx", rwxr_xr_x}}},
        UnpackCase{.test_name = "private_umask_keeps_the_run_bit",
                   .members = {unix_zip_member("tool", "t", 0100755), zip_member("data", "d")},
                   .files = {{"tool", "t"}, {"data", "d"}},
                   .permissions = {{"tool", fs::perms::owner_all},
                                   {"data", fs::perms::owner_read | fs::perms::owner_write}},
                   .umask = 077},
        UnpackCase{.test_name = "made_on_dos_gets_the_bits_of_a_new_file",
                   .members = {dos_member("setup.exe", "MZ")},
                   .files = {{"setup.exe", "MZ"}}},
        UnpackCase{.test_name = "link_member_becomes_a_plain_file_holding_its_target",
                   .members = {unix_zip_member("lib/libx.so", "libx.so.1", 0120777),
                               unix_zip_member("lib/up", "../../outside", 0120777)},
                   .files = {{"lib/libx.so", "libx.so.1"}, {"lib/up", "../../outside"}},
                   .folders = {"lib"}},
        UnpackCase{.test_name = "parent_folder_skipped",
                   .members = {zip_member("../evil.txt", "evil"), zip_member("kept.txt", "kept")},
                   .files = {{"kept.txt", "kept"}}},
        UnpackCase{.test_name = "absolute_path_skipped",
                   .members = {zip_member("/abs.txt", "evil"), zip_member("kept.txt", "kept")},
                   .files = {{"kept.txt", "kept"}}},
        UnpackCase{.test_name = "climbing_back_out_skipped",
                   .members = {zip_member("sub/../../evil2.txt", "evil"),
                               zip_member("kept.txt", "kept")},
                   .files = {{"kept.txt", "kept"}}},
        UnpackCase{.test_name = "drive_letter_skipped",
                   .members = {zip_member("C:/x.txt", "evil"), zip_member("kept.txt", "kept")},
                   .files = {{"kept.txt", "kept"}}},
        UnpackCase{.test_name = "parent_folder_with_backslash_skipped",
                   .members = {zip_member("..\\evil3.txt", "evil"), zip_member("kept.txt", "kept")},
                   .files = {{"kept.txt", "kept"}}},
        UnpackCase{.test_name = "empty_archive",
                   .members = {zip_member("unused", "")},
                   .form = ArchiveForm::empty},
        UnpackCase{.test_name = "truncated_archive",
                   .members = {zip_member("a.txt", compressible_text(2000)),
                               zip_member("b/c.txt", "c")},
                   .form = ArchiveForm::truncated,
                   .files = {{"a.txt", compressible_text(2000)}, {"b/c.txt", "c"}},
                   .folders = {"b"}},
        UnpackCase{.test_name = "crc_error_in_the_last_member",
                   .members = {zip_member("first.txt", "first"),
                               zip_member("dir/second.txt", "second"),
                               damaged_member("dir/last.bin")},
                   .form = ArchiveForm::crc_error,
                   .files = {{"first.txt", "first"}, {"dir/second.txt", "second"}},
                   .folders = {"dir"}},
        UnpackCase{.test_name = "crc_error_in_the_first_of_many_members",
                   .members = many_members_after(damaged_member("many/first.bin")),
                   .form = ArchiveForm::crc_error,
                   .files = many_member_files(),
                   .folders = {"many", "many/0", "many/1", "many/2", "many/3", "many/4",
                               "many/5"}},
        UnpackCase{.test_name = "stored_members_are_copied",
                   .members = {stored_member("text.txt", compressible_text(3000)),
                               stored_member("empty", ""),
                               zip_member("deflated.txt", compressible_text(3000))},
                   .files = {{"text.txt", compressible_text(3000)},
                             {"empty", ""},
                             {"deflated.txt", compressible_text(3000)}}},
        UnpackCase{.test_name = "crc_error_in_the_last_byte_of_a_stored_member",
                   .members = {zip_member("first.txt", "first"),
                               member_ending_in_marker("last.bin")},
                   .form = ArchiveForm::last_byte_changed,
                   .files = {{"first.txt", "first"}}},
        UnpackCase{.test_name = "listed_crc_wrong_in_its_last_byte_for_a_deflated_member",
                   .members = {zip_member("first.txt", "first"),
                               zip_member("last.txt", compressible_text(2000))},
                   .form = ArchiveForm::listed_crc_changed,
                   .files = {{"first.txt", "first"}}},
        UnpackCase{.test_name = "damaged_compressed_data",
                   .members = {zip_member("big.txt", compressible_text(5000))},
                   .form = ArchiveForm::damaged_compressed_data},
        UnpackCase{.test_name = "not_a_zip_file",
                   .members = {zip_member("a.txt", "a")},
                   .form = ArchiveForm::not_a_zip}),
    [](const testing::TestParamInfo<UnpackCase>& test) { return test.param.test_name; });

}  // namespace
