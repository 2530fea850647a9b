// An update whose archive is rebuilt from the copy the installation already holds, with
// only the missing bytes fetched in ranges; and every reason to download the whole archive
// instead. Each row starts from version 1 installed (its archive in the installation, as the
// merge leaves it) and offers version 2 with an index beside its archive.

#include "support/case_name.h"
#include "support/file_tree.h"
#include "support/installation.h"
#include "support/zip_builder.h"
#include "updater/archive/archive_index.h"
#include "updater/trust/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string archive = "update.zip";
const std::string index_name = "update.zip.index";
const std::string manifest = "update_info.inf";

// Bytes deflate cannot shrink, the same for the same seed.
std::string random_bytes(unsigned seed, std::size_t size) {
    // The C++ standard fixes this engine's sequence for a given seed, while the standard
    // distributions may differ between libraries. Taking the low byte directly gives the same
    // archives on every platform.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

// Version 1: twenty files of 32 KiB that deflate cannot shrink, and a text.
std::vector<ZipMemberSpec> version_1() {
    std::vector<ZipMemberSpec> members;
    // The members are f100.bin to f119.bin, made from seeds 0 to 19. A row that needs content
    // version 1 does not hold must use another seed, as 77 and 99 do below.
    for (unsigned i = 0; i < 20; ++i) {
        members.push_back(zip_member("f" + std::to_string(100 + i) + ".bin",
                                     random_bytes(i, 32 * 1024)));
    }
    members.push_back(zip_member("readme.txt", compressible_text(400)));
    return members;
}

using Members = std::vector<ZipMemberSpec>;

// The list is taken by value, so the change works on a copy and the whole expression can be
// returned from a row's release function.
Members changed(Members members, const std::function<void(Members&)>& change) {
    change(members);
    return members;
}

// Version 2 as most rows publish it: one member of 32 KiB changed.
Members one_member_changed() {
    // Index 7 is f107.bin. Its name and size stay the same and its neighbours are untouched, so
    // one range covers all that is missing.
    return changed(version_1(), [](Members& m) { m[7].content = random_bytes(77, 32 * 1024); });
}

std::string file_bytes(const fs::path& path) { return read_file(path); }

std::string index_of(const std::string& archive_bytes) {
    // The index writer works on paths, so the bytes pass through a temporary folder that goes away
    // on return.
    const TempDir dir;
    write_file(dir / "a.zip", archive_bytes);
    write_archive_index((dir / "a.zip").string(), (dir / "a.zip.index").string());
    return file_bytes(dir / "a.zip.index");
}

std::string sha256_of(const std::string& content) {
    const TempDir dir;
    write_file(dir / "content", content);
    return sha256_file_hex((dir / "content").string());
}

// For the test archive the text reads {"version": 2, "files": ["update.zip"], "sha256":
// {"update.zip": "..."}, "index": {"update.zip": "update.zip.index"}}. The digest covers the
// archive and not the index, so a spoilt index can still lead to a rebuild whose result fails the
// digest. Without names_index the last key is left out altogether.
std::string manifest_text(const std::string& archive_bytes, bool names_index = true) {
    std::string text = R"({"version": 2, "files": [")" + archive + R"("], "sha256": {")" +
                       archive + R"(": ")" + sha256_of(archive_bytes) + R"("})";
    if (names_index) {
        text += R"(, "index": {")" + archive + R"(": ")" + index_name + R"("})";
    }
    return text + "}";
}

// The log line of a rebuilt archive, or of the reason it was downloaded whole: the last
// about it, after the one of a rebuild made again with each member checked.
std::string archive_line(const std::vector<std::string>& lines) {
    // Searching from the end skips the earlier line about a second rebuild when there is one. An
    // empty result means that the log says nothing about the archive.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->starts_with(archive + ": ")) {
            return *line;
        }
    }
    return "";
}

std::size_t rebuilds_checking_each_member(const std::vector<std::string>& lines) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const auto& line) {
        return line.starts_with(archive + ": ") &&
               line.ends_with(": rebuilding it with each reused member checked");
    }));
}

// What changes between the two versions, and how the server and the installation behave.
struct Row {
    std::string name;
    std::function<Members()> release_2;
    // Empty: rebuilt, and this many ranges fetched. Else the reason for the whole download.
    std::string whole_because;
    // Counts over the whole run: when a failed rebuild is made again, the ranges of both are added
    // up. It is compared only in rows that expect a rebuild.
    std::size_t range_requests = 0;
    // The three hooks run in the order installation, index, server, and one left empty is skipped.
    // This one gets an index made from the intact archive and may replace or edit it before it is
    // served.
    std::function<void(std::string& index)> spoil_index = nullptr;
    std::function<void(const Installation&)> spoil_installation = nullptr;
    std::function<void(UpdateServer&)> server_fault = nullptr;
    bool serve_index = true;
    // Must match the whole list of sources in the log line, because the check looks for the text
    // between " reused from " and the comma after it.
    std::string reused_from = "the installed copy";
    // The first rebuild, taking members on their listing, did not match the manifest's digest.
    bool rebuilt_checking_each_member = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// A spoilt index can end in two ways. One that the program does not accept, being missing,
// malformed, too large or of an unknown version, leads straight to the whole download. One with a
// single bit flipped near its end is accepted, and the damage shows in the digest of the rebuilt
// archive; that row therefore expects the second, checked rebuild as well as the whole download
// after it.
std::vector<Row> rows() {
    return {
        {"the_same_archive_republished", version_1, "", 0},
        {"one_member_changed",
         one_member_changed,
         "", 1},
        {"every_time_changed",
         [] {
             return changed(version_1(), [](Members& m) {
                 // The contents stay the same and only the recorded times differ. The archive is
                 // still expected to be rebuilt exactly with no range fetched, so the changed
                 // header bytes have to come from the index.
                 for (ZipMemberSpec& member : m) member.extended_mtime = 1700000000;
             });
         },
         "", 0},
        {"members_added_removed_renamed_and_reordered",
         [] {
             return changed(version_1(), [](Members& m) {
                 // Renaming, removing and reversing leave the remaining members' data intact, so
                 // that data must be recognised under another name and at another offset. Only
                 // added.bin is new, which makes one range.
                 m[3].name = "renamed.bin";
                 m.erase(m.begin() + 5);
                 m.push_back(zip_member("added.bin", random_bytes(99, 32 * 1024)));
                 std::reverse(m.begin(), m.end());
             });
         },
         "", 1},
        {"compression_changed",
         [] {
             return changed(version_1(), [](Members& m) {
                 // The contents are unchanged, but their bytes in the archive are not. Reuse works
                 // on the bytes as stored there, so equal contents do not help.
                 for (ZipMemberSpec& member : m) member.stored = true;
             });
         },
         "nothing in the installed copy can be reused"},
        // The changed member is fetched in both rebuilds, the damaged one in the second.
        {"the_installed_copy_damaged",
         one_member_changed,
         "", 3, nullptr,
         [](const Installation& installation) {
             // Bytes well inside the eleventh member's data.
             std::string bytes = file_bytes(installation.folder() / archive);
             // XOR with a nonzero value changes the byte whatever it was. The archive's size and
             // its listing stay as they were, so the copy looks reusable until the rebuilt
             // archive's digest is checked. The ranges add up to three: one in the first rebuild
             // and two in the second.
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
             write_file(installation.folder() / archive, bytes);
         },
         nullptr, true, "the installed copy", true},
        // The last member's local header sends its data past the archive's end: it cannot be
        // read as the archive is written, and is fetched the second time.
        {"an_installed_member_that_cannot_be_read",
         one_member_changed,
         "", 3, nullptr,
         [](const Installation& installation) {
             std::string bytes = file_bytes(installation.folder() / archive);
             // The central directory uses another signature, so the last match is the local header
             // of readme.txt. Offset 26 holds the lengths of the name and the extra field, two
             // bytes each. Both become 65535, which puts the data 30 + 65535 + 65535 = 131100
             // bytes after the header, far beyond the end.
             bytes.replace(bytes.rfind("PK\x03\x04") + 26, 4, "\xff\xff\xff\xff");
             write_file(installation.folder() / archive, bytes);
         },
         nullptr, true, "the installed copy", true},
        {"a_download_cut_short_by_a_killed_run",
         one_member_changed,
         "", 1, nullptr,
         [](const Installation& installation) {
             // What a run killed at 90 % of the download left, and no installed copy.
             fs::remove(installation.folder() / archive);
             // The leftover is cut from version 2, so it already holds the changed member. What it
             // lacks is the tail of the archive, which is one stretch and so one range.
             const std::string release = zip_bytes(one_member_changed());
             fs::create_directories(installation.working_folder());
             write_file(installation.working_folder() / ".update-0123456789ab.part",
                        release.substr(0, release.size() * 9 / 10));
         },
         nullptr, true, "an interrupted download"},
        // The line names the sources that gave bytes, not every one that was looked at.
        {"an_interrupted_download_that_gives_nothing",
         one_member_changed,
         "", 1, nullptr,
         [](const Installation& installation) {
             // Cut inside the first member: the installed copy gives every byte reused.
             const std::string release = zip_bytes(one_member_changed());
             fs::create_directories(installation.working_folder());
             write_file(installation.working_folder() / ".update-0123456789ab.part",
                        release.substr(0, 1000));
         }},
        {"an_installed_copy_that_gives_nothing_beside_an_interrupted_download",
         one_member_changed,
         "", 1, nullptr,
         [](const Installation& installation) {
             // With the installed copy unreadable as an archive, the leftover is the one source
             // left, and the log must not name the installed copy.
             write_file(installation.folder() / archive, "a text where the archive was");
             const std::string release = zip_bytes(one_member_changed());
             fs::create_directories(installation.working_folder());
             write_file(installation.working_folder() / ".update-0123456789ab.part",
                        release.substr(0, release.size() * 9 / 10));
         },
         nullptr, true, "an interrupted download"},
        {"an_installed_copy_that_is_not_a_zip_archive", version_1,
         "nothing in the installed copy can be reused (", 0, nullptr,
         [](const Installation& installation) {
             // The expected text stops at the opening bracket, so the row does not depend on how
             // the detail after it is worded.
             write_file(installation.folder() / archive, "a text where the archive was");
         }},
        {"no_installed_copy", version_1, "no earlier archive lies in the installation", 0, nullptr,
         [](const Installation& installation) { fs::remove(installation.folder() / archive); }},
        {"the_index_missing", version_1, "HTTP status 404", 0, nullptr, nullptr, nullptr, false},
        {"the_index_malformed", version_1, "not an index", 0,
         [](std::string& index) { index = "this is not an index at all, just some text"; }},
        {"the_index_oversized", version_1, "larger than the limit", 0,
         [](std::string& index) { index.resize(max_index_bytes + 1, '\0'); }},
        {"the_index_larger_than_its_archive_allows", version_1,
         "bytes allowed for an archive of", 0,
         [](std::string& index) { index.append(400'000, '\0'); }},
        {"the_index_of_a_later_version", version_1, "unknown version 2", 0,
         [](std::string& index) { index[6] = 2; }},
        {"the_index_tampered_with", version_1, "the rebuilt archive's SHA-256 is", 0,
         [](std::string& index) { index[index.size() - 3] ^= 0x01; }, nullptr, nullptr, true,
         "the installed copy", true},
        {"a_server_that_ignores_ranges",
         one_member_changed,
         "HTTP status 200 rather than bytes", 0, nullptr, nullptr,
         [](UpdateServer& server) { server.ignore_ranges(true); }},
        {"a_server_that_answers_another_range",
         one_member_changed,
         "bytes 0-9", 0, nullptr, nullptr,
         [](UpdateServer& server) { server.wrong_range(archive, 0, 9, true); }},
    };
}

// Each row has an installation of its own but shares the server with the others, so whatever a row
// changes on the server has to be undone.
class Differential : public testing::TestWithParam<Row> {
protected:
    // Runs even when an ASSERT ended the test early. The files are removed as well as the faults:
    // the row with a missing index relies on a 404, which an index left by an earlier row would
    // turn into a success.
    void TearDown() override {
        UpdateServer& server = program_test_server();
        server.ignore_ranges(false);
        for (const std::string& name : {archive, index_name, manifest}) {
            server.clear_faults(name);
            server.remove(name);
        }
    }

    Installation installation;
};

TEST_P(Differential, InstallsVersion2AndFetchesOnlyWhatIsMissing) {
    const Row& row = GetParam();
    const std::string old_bytes = zip_bytes(version_1());
    // The installation is first made whole and then handed to the row's hook, which can damage or
    // delete what is there.
    write_file(installation.folder() / archive, old_bytes);
    write_file(installation.record(), R"({"version": 1})");
    if (row.spoil_installation) {
        row.spoil_installation(installation);
    }
    const Members release = row.release_2();
    const std::string new_bytes = zip_bytes(release);
    // The index is made from the intact archive, and the manifest's digest is taken from the same
    // bytes. A row that spoils the index leaves both of those correct.
    std::string index = index_of(new_bytes);
    if (row.spoil_index) {
        row.spoil_index(index);
    }
    UpdateServer& server = program_test_server();
    server.put(archive, new_bytes);
    if (row.serve_index) {
        server.put(index_name, index);
    }
    // The manifest names the index even when the row does not serve it; that is how the row with a
    // missing index gets its 404.
    server.put(manifest, manifest_text(new_bytes));
    if (row.server_fault) {
        row.server_fault(server);
    }
    // The server's list of requests grows from row to row. If it holds five now, the first five
    // are dropped after the run and the rest belong to this row.
    const std::size_t earlier_requests = server.range_headers(archive).size();

    const ProcessResult run = installation.run_in_console();
    // Status 0 is required of the rows with faults too: whatever spoils the rebuild, the update
    // must still succeed by way of the whole download.
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = lines_of(run.out);
    const std::string line = archive_line(lines);
    EXPECT_EQ(rebuilds_checking_each_member(lines), row.rebuilt_checking_each_member ? 1u : 0u);

    std::vector<std::string> ranges = server.range_headers(archive);
    ranges.erase(ranges.begin(), ranges.begin() + static_cast<long>(earlier_requests));
    // The server records an empty string for a request without a Range header, so the others are
    // the ranged ones. When this count and the size of the list are equal, nobody asked for the
    // whole archive.
    const auto ranged = static_cast<std::size_t>(
        std::count_if(ranges.begin(), ranges.end(), [](const std::string& r) { return !r.empty(); }));
    if (row.whole_because.empty()) {
        EXPECT_TRUE(line.find(" reused from " + row.reused_from + ", ") != std::string::npos) << line;
        EXPECT_EQ(ranged, row.range_requests) << line;
        EXPECT_EQ(ranges.size(), row.range_requests) << "no request for the whole archive";
    } else {
        EXPECT_NE(line.find(row.whole_because), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(": downloading the whole archive")) << line;
        // The test for an empty list comes first, because back() must not be called on one. Ranged
        // requests before the last are allowed, as some rows fall back after trying them.
        EXPECT_FALSE(ranges.empty() || !ranges.back().empty())
            << "the last request asks for the whole archive";
    }
    const FileTree installed = tree_below(installation.folder());
    for (const ZipMemberSpec& member : release) {
        ASSERT_TRUE(installed.files.contains(member.name)) << member.name;
        // Comparing inside EXPECT_TRUE keeps 32 KiB of binary content out of the message when a
        // member differs.
        EXPECT_TRUE(installed.files.at(member.name) == member.content) << member.name;
    }
    // The new archive must stay in the installation byte for byte, because it is what the next
    // update is rebuilt from.
    EXPECT_EQ(installed.files.at(archive), new_bytes);
    EXPECT_FALSE(installed.files.contains(index_name)) << "the index is not installed";
    // In the rows that plant an interrupted download, this also shows that the leftover went away
    // with the folder.
    EXPECT_FALSE(fs::exists(installation.working_folder()));
    EXPECT_EQ(read_file(installation.record()), R"({"version": 2})");
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, Differential, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& row) { return row.param.name; });

TEST(DifferentialManifest, AManifestWithoutAnIndexDownloadsTheWholeArchiveWithoutAWord) {
    Installation installation;
    const std::string old_bytes = zip_bytes(version_1());
    write_file(installation.folder() / archive, old_bytes);
    write_file(installation.record(), R"({"version": 1})");
    UpdateServer& server = program_test_server();
    // The offered archive is the very one already installed, so a rebuild would need no range at
    // all. That it is downloaded whole therefore comes from the missing index entry alone.
    server.put(archive, old_bytes);
    server.put(manifest, manifest_text(old_bytes, false));
    const std::size_t earlier_requests = server.range_headers(archive).size();

    const ProcessResult run = installation.run_in_console();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(archive_line(lines_of(run.out)), "");
    std::vector<std::string> ranges = server.range_headers(archive);
    ranges.erase(ranges.begin(), ranges.begin() + static_cast<long>(earlier_requests));
    // Exactly one request for the archive, without a Range header.
    EXPECT_EQ(ranges, std::vector<std::string>{""});
    EXPECT_EQ(read_file(installation.record()), R"({"version": 2})");
    // This test does not use the fixture, so it takes its files off the shared server itself.
    server.remove(archive);
    server.remove(manifest);
}

}  // namespace
