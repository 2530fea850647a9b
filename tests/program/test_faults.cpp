// What the updater survives: the real program in console mode against a local HTTPS server,
// one fault per row. Each row says what the user sees (log lines, standard error, exit status)
// and what holds afterwards, then takes the fault away and starts the program again, which
// must bring the installation to the new version. In every row nothing beside the
// installation folder is written, every installation file is whole and of the old or the new
// version, the record is the old or the new one, and no temporary file is left.
// tests/program/FAULTS.md is this table as a person reads it.

#include "support/case_name.h"
#include "support/fault_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Version = FaultScene::Version;

namespace {

const std::string manifest = FaultScene::manifest;
const std::string archive = FaultScene::archive;
const std::string recorded = "Updating Registration information ";
const std::string no_update = "No Update required";
const std::string not_recorded =
    "Some files could not be replaced: the installed version stays recorded, so the next start "
    "installs again";
const std::string wgetting = "Wgetting {manifest_url} to {working}";
const std::string archive_matched = "match '.zip' at 3";
const std::string unzipping = "Unzipping file {working}/app.zip to folder {working}/ ";

struct FaultRow {
    std::string name = {};
    // Options of a tmpfs mounted as the installation folder (as root), or empty. Without
    // root the row is skipped, unless the tmpfs only spares the disk's time (`tmpfs_if_root`).
    std::string tmpfs = {};
    bool tmpfs_if_root = false;
    // Sets the fault up in a scene holding version 1, with the server offering version 2.
    std::function<void(FaultScene&)> fault = {};

    // The first start is killed with SIGKILL once this line was logged `kill_times` times and
    // `kill_when` (if given) holds.
    std::string kill_at = {};
    std::size_t kill_times = 1;
    std::function<bool(FaultScene&)> kill_when = {};

    // What is seen: the exit status, the last log line and other lines (placeholders as
    // FaultScene::expand takes them), and a part of standard error.
    int status = 0;
    std::string last_line = {};
    std::vector<std::string> lines = {};
    std::string error = {};

    // What holds afterwards, besides what holds in every row.
    Version files = Version::old_one;
    Version record = Version::old_one;
    // Files that keep their old form, after the first start and after the second.
    std::set<std::string> stay_old = {};
    std::set<std::string> stay_old_for_good = {};
    std::function<void(FaultScene&, const StartResult&)> also = {};

    // When set, the first start runs under /usr/bin/time and its time and peak memory are
    // reported under this name.
    std::string cost_report = {};

    // Takes the fault away before the second start.
    std::function<void(FaultScene&)> mend = {};

    friend std::ostream& operator<<(std::ostream& out, const FaultRow& row) {
        return out << row.name;
    }
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string last_line_of(const std::string& output) {
    const auto lines = lines_of(output);
    return lines.empty() ? std::string() : lines.back();
}

bool logged(const StartResult& run, const std::string& line) {
    const auto lines = lines_of(run.out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Whether a temporary file of at least `size` bytes lies in the working folder.
bool partial_file_in_working_folder(const FaultScene& scene, std::uintmax_t size) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(scene.working_folder(), error)) {
        std::error_code ignored;
        if (contains(entry.path().filename().string(), ".part-") &&
            fs::file_size(entry.path(), ignored) >= size && !ignored) {
            return true;
        }
    }
    return false;
}

// Standard error without the notice that the run has no window and, when the run was
// measured, without /usr/bin/time's figure on the last line.
std::string failure_lines(const std::string& err, bool measured) {
    auto lines = lines_of(err);
    if (measured && !lines.empty()) {
        lines.pop_back();
    }
    std::string failures;
    for (const std::string& line : lines) {
        if (!line.starts_with("No graphical display: ")) {
            failures += line + "\n";
        }
    }
    return failures;
}

void report_cost(const std::string& what, const StartResult& run) {
    testing::Test::RecordProperty(what + "_ms", std::to_string(run.took.count()));
    const std::string peak = run.peak_rss_kib ? std::to_string(*run.peak_rss_kib) : "unknown";
    testing::Test::RecordProperty(what + "_peak_rss_kib", peak);
    std::cout << what << ": " << run.took.count() << " ms, peak resident memory " << peak
              << " KiB\n";
}

class FaultTable : public testing::TestWithParam<FaultRow> {};

}  // namespace

TEST_P(FaultTable, WhatIsSeenAndWhatHolds) {
    const FaultRow& row = GetParam();
    // The group the row was instantiated under picks the program build and port (see
    // tests/program/CMakeLists.txt).
    const std::string suite =
        testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
    FaultScene scene(fault_lane_of_group(suite.substr(0, suite.find('/'))));
    if (!row.tmpfs.empty() && (!row.tmpfs_if_root || running_as_root())) {
        scene.mount_or_skip("", row.tmpfs);
        if (IsSkipped()) {
            return;
        }
    }
    scene.install_old_version();
    scene.start_server();
    if (row.fault) {
        row.fault(scene);
    }
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }

    std::function<bool()> kill_when;
    if (row.kill_when) {
        kill_when = [&] { return row.kill_when(scene); };
    }
    const StartResult first =
        row.kill_at.empty()
            ? scene.start(!row.cost_report.empty())
            : scene.start_and_kill(scene.expand(row.kill_at), row.kill_times, kill_when);
    SCOPED_TRACE("first start, standard output:\n" + first.out + "standard error:\n" + first.err);

    EXPECT_EQ(first.status, row.status);
    if (!row.last_line.empty()) {
        EXPECT_EQ(last_line_of(first.out), scene.expand(row.last_line));
    }
    for (const std::string& line : row.lines) {
        EXPECT_TRUE(logged(first, scene.expand(line))) << "not logged: " << scene.expand(line);
    }
    if (row.error.empty()) {
        EXPECT_EQ(failure_lines(first.err, !row.cost_report.empty()), "");
    } else {
        EXPECT_TRUE(contains(first.err, scene.expand(row.error)))
            << "not on standard error: " << scene.expand(row.error);
    }
    scene.expect_installation(row.files, row.record, !row.kill_at.empty(), row.stay_old);
    if (row.also) {
        row.also(scene, first);
    }
    if (!row.cost_report.empty()) {
        report_cost(row.cost_report, first);
    }
    const bool installed_at_first =
        fs::exists(scene.record()) && read_file(scene.record()) == FaultScene::new_record;

    if (row.mend) {
        row.mend(scene);
    }
    const StartResult second = scene.start();
    SCOPED_TRACE("second start, standard output:\n" + second.out + "standard error:\n" +
                 second.err);
    EXPECT_EQ(second.status, 0);
    if (installed_at_first) {
        EXPECT_EQ(last_line_of(second.out), no_update);
    } else {
        EXPECT_EQ(last_line_of(second.out), recorded);
        EXPECT_FALSE(fs::exists(scene.working_folder()));
    }
    scene.expect_installation(Version::new_one, Version::new_one, false, row.stay_old_for_good);
}

namespace {

// Rows whose fault lies between the program and its server.
std::vector<FaultRow> network_rows() {
    return {
        {.name = "server_unreachable",
         .fault = [](FaultScene& s) { s.stop_server(); },
         .status = 1, .last_line = wgetting,
         .error = "cannot download {manifest_url}: ",
         .mend = [](FaultScene& s) { s.start_server(); }},
        {.name = "manifest_404",
         .fault = [](FaultScene& s) { s.server().fail_with_status(manifest, 404); },
         .status = 1, .last_line = wgetting,
         .error = "cannot download {manifest_url}: HTTP status 404",
         .mend = [](FaultScene& s) { s.server().clear_faults(manifest); }},
        {.name = "manifest_500",
         .fault = [](FaultScene& s) { s.server().fail_with_status(manifest, 500); },
         .status = 1, .last_line = wgetting,
         .error = "cannot download {manifest_url}: HTTP status 500",
         .mend = [](FaultScene& s) { s.server().clear_faults(manifest); }},
        {.name = "archive_404",
         .fault = [](FaultScene& s) { s.server().fail_with_status(archive, 404); },
         .status = 1, .last_line = archive_matched,
         .error = "cannot download {archive_url}: HTTP status 404",
         .mend = [](FaultScene& s) { s.server().clear_faults(archive); }},
        {.name = "archive_500",
         .fault = [](FaultScene& s) { s.server().fail_with_status(archive, 500); },
         .status = 1, .last_line = archive_matched,
         .error = "cannot download {archive_url}: HTTP status 500",
         .mend = [](FaultScene& s) { s.server().clear_faults(archive); }},
        {.name = "archive_connection_dropped_and_resumed",
         .fault = [](FaultScene& s) {
             s.server().drop_after(archive, s.published_archive().size() / 2);
         },
         .status = 0, .last_line = recorded,
         .files = Version::new_one, .record = Version::new_one,
         .also = [](FaultScene& s, const StartResult&) {
             const auto ranges = s.server().range_headers(archive);
             ASSERT_EQ(ranges.size(), 2U);
             const std::size_t half = s.published_archive().size() / 2;
             EXPECT_EQ(ranges[1], "bytes=" + std::to_string(half) + "-");
         }},
        {.name = "certificate_from_another_authority",
         .fault = [](FaultScene& s) { s.start_server(true); },
         .status = 1, .last_line = wgetting,
         .error = "cannot download {manifest_url}: SSL certificate problem",
         .mend = [](FaultScene& s) { s.start_server(); }},
        {.name = "archive_redirected_to_http",
         .fault = [](FaultScene& s) { s.server().redirect_to_http(archive); },
         .status = 1, .last_line = archive_matched,
         .error = "cannot download {archive_url}: redirected to http://",
         .mend = [](FaultScene& s) { s.server().clear_faults(archive); }},
    };
}

// A manifest the program cannot use: served in place of the published one.
std::function<void(FaultScene&)> serve_manifest(std::string text) {
    return [text](FaultScene& s) { s.serve(manifest, text); };
}

void serve_published(FaultScene& s) { s.serve_published(); }

std::vector<FaultRow> manifest_rows() {
    return {
        {.name = "manifest_not_json",
         .fault = serve_manifest("<html>busy</html>"),
         .status = 1, .last_line = "{working}/update_info.inf",
         .error = "{working}/update_info.inf is not JSON",
         .mend = serve_published},
        {.name = "manifest_a_list",
         .fault = serve_manifest(R"([2, ["app.zip"]])"),
         .status = 1, .last_line = "Consider registering the product for updates",
         .error = "the update manifest is not a JSON object",
         .mend = serve_published},
        {.name = "manifest_without_files",
         .fault = serve_manifest(R"({"version": 2})"),
         .status = 1, .last_line = "Files to be Updated",
         .error = R"(the manifest has no "files" list)",
         .mend = serve_published},
        {.name = "manifest_without_version",
         .fault = serve_manifest(R"({"files": ["app.zip"]})"),
         .status = 1, .last_line = "Consider registering the product for updates",
         .error = "version",
         .mend = serve_published},
        {.name = "manifest_version_a_text",
         .fault = serve_manifest(R"({"version": "2", "files": ["app.zip"]})"),
         .status = 1, .last_line = "Consider registering the product for updates",
         .error = R"(the offered version "2" is not a whole number)",
         .mend = serve_published},
        {.name = "manifest_nested_100000_levels_deep",
         .fault = serve_manifest(R"({"version": )" + std::string(100'000, '[') + "1" +
                                 std::string(100'000, ']') + R"(, "files": []})"),
         .status = 1, .last_line = "{working}/update_info.inf",
         .error = "{working}/update_info.inf is not an update manifest: "
                  "nested deeper than 64 levels",
         .mend = serve_published},
        {.name = "manifest_without_end",
         .fault = [](FaultScene& s) { s.server().endless(manifest); },
         .status = 1, .last_line = wgetting,
         .error = "cannot download {manifest_url}: "
                  "the file is larger than the limit of 1048576 bytes",
         .mend = [](FaultScene& s) { s.server().clear_faults(manifest); }},
        {.name = "manifest_entry_not_a_text",
         .fault = serve_manifest(R"({"version": 2, "files": [{"name": "app.zip"}, "app.zip"]})"),
         .status = 1, .last_line = "<a JSON object>",
         .error = R"(update_info.inf: an entry of "files" is a JSON object, not a text)",
         .mend = serve_published},
    };
}

// The published archive with these members added.
std::vector<ZipMemberSpec> published_with(std::vector<ZipMemberSpec> extra) {
    std::vector<ZipMemberSpec> members{zip_member("app.txt", "new"),
                                       zip_member("lib/x.txt", "new x"),
                                       zip_member("new.txt", "added")};
    members.insert(members.end(), extra.begin(), extra.end());
    return members;
}

// What the published archive installs.
std::map<std::string, std::string> published_files() {
    return {{"app.txt", "new"}, {"lib/x.txt", "new x"}, {"new.txt", "added"}};
}

// Serves `bytes` made from the published archive in its place.
std::function<void(FaultScene&)> serve_archive(
    std::function<std::string(const std::string&)> bytes) {
    return [bytes](FaultScene& s) { s.serve(archive, bytes(s.published_archive())); };
}

// Content the CRC row finds in the archive's bytes and spoils.
const std::string crc_marker = "PAYLOAD-TO-SPOIL-0123456789";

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
        {.name = "archive_not_a_zip_file",
         .fault = serve_archive([](const std::string&) { return "<html>maintenance</html>"; }),
         .status = 1, .last_line = unzipping,
         .error = "cannot unpack {working}/app.zip: Not a zip archive",
         .mend = serve_published},
        {.name = "members_leading_out_of_the_working_folder",
         .fault = [](FaultScene& s) {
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
             s.publish(published_with({unix_zip_member("link.txt", "../../sibling.txt", 0120777)}));
         }},
        {.name = "member_name_not_utf8",
         .fault = [](FaultScene& s) {
             // Without the UTF-8 flag a name is code page 437, as ZIP tools have always read it:
             // byte E9 is a Greek theta there.
             auto files = published_files();
             files["caf\u0398.txt"] = "a name in an old code page";
             std::string bytes =
                 zip_bytes(published_with({zip_member("cafX.txt", "a name in an old code page")}));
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
             s.publish(published_with({zip_member("app.txt:stream", "a hidden stream on Windows"),
                                       zip_member("star*.txt", "wildcard"),
                                       zip_member("what?.txt", "wildcard")}),
                       published_files());
         },
         .status = 0, .last_line = recorded,
         .files = Version::new_one, .record = Version::new_one},
        {.name = "twenty_thousand_small_files",
         // Removing the test's 20,000 files from a busy disk takes longer than the update.
         .tmpfs = "size=256m", .tmpfs_if_root = true,
         .fault = [](FaultScene& s) {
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
             fs::create_directories(s.working_folder() / "old");
             write_file(s.working_folder() / "old" / "member.txt", "of another version");
             write_file(s.working_folder() / "app.txt", "of another version");
             write_file(s.working_folder() / "app.zip.part-0123456789ab", "half a download");
             // A record write killed before its file was moved into place.
             write_file(s.folder() / "registration.inf.part-0123456789ab", R"({"vers)");
         },
         .status = 0, .last_line = recorded,
         .files = Version::new_one, .record = Version::new_one},
    };
}

constexpr std::size_t mib = 1024 * 1024;

std::function<void(FaultScene&)> remount(std::string relative, std::string options) {
    return [=](FaultScene& s) { s.mounted(relative).remount(options); };
}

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

// Shows that a kill came before the given step.
std::function<void(FaultScene&, const StartResult&)> expect_not_logged_starting(std::string start) {
    return [=](FaultScene&, const StartResult& run) {
        for (const std::string& line : lines_of(run.out)) {
            EXPECT_FALSE(line.starts_with(start)) << "killed too late: " << line;
        }
    };
}

// The published archive with a new build of the updater itself: the program with a byte more,
// which still runs.
void publish_new_updater(FaultScene& s) {
    auto files = published_files();
    files["Update"] = s.old_files().at("Update") + "\n";
    s.publish(published_with({unix_zip_member("Update", files["Update"], 0100755)}), files);
}

std::vector<FaultRow> disk_rows() {
    return {
        {.name = "folder_where_a_file_goes",
         .fault = [](FaultScene& s) {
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
             s.publish(published_with({zip_member("huge.bin", std::string(256 * mib, '\0'))}));
         },
         .status = 1, .last_line = unzipping,
         .error = "cannot unpack {working}/app.zip: cannot write {working}//huge.bin.part-",
         .also = expect_error_says("No space left on device"),
         .mend = remount("", "size=640m")},
        {.name = "disk_full_during_the_download", .tmpfs = "size=96m",
         .fault = [](FaultScene& s) {
             s.publish(published_with({stored_member("big.bin", incompressible_bytes(128 * mib))}));
         },
         .status = 1, .last_line = archive_matched,
         .error = "cannot download {archive_url}: ",
         .mend = remount("", "size=512m")},
        {.name = "disk_full_during_the_unpacking", .tmpfs = "size=96m",
         .fault = [](FaultScene& s) {
             std::vector<ZipMemberSpec> parts;
             for (int i = 0; i < 32; ++i) {
                 parts.push_back(zip_member("data/part" + std::to_string(i) + ".bin",
                                            std::string(4 * mib, static_cast<char>('a' + i % 26))));
             }
             s.publish(published_with(parts));
         },
         .status = 1, .last_line = unzipping,
         .error = "cannot unpack {working}/app.zip: cannot write {working}//data/part",
         .also = expect_error_says("No space left on device"),
         .mend = remount("", "size=512m")},
        {.name = "disk_full_during_the_merge",
         .fault = [](FaultScene& s) {
             // Within one file system the merge only renames and needs no space; a folder of
             // the installation on another one is copied into.
             s.mount_or_skip("data", "size=4m");
             s.add_old_file("data/big.bin", std::string(2 * mib, 'o'));
             s.publish(published_with({zip_member("data/big.bin", std::string(3 * mib, 'n'))}));
         },
         .status = 0, .last_line = not_recorded,
         .lines = {"Copying {working}//data/big.bin to {folder}//data"},
         .files = Version::new_one, .record = Version::old_one, .stay_old = {"data/big.bin"},
         .also = expect_logged_containing("filesystem error: cannot copy: "),
         .mend = remount("data", "size=16m")},
        {.name = "disk_full_during_the_record_write", .tmpfs = "size=96m",
         .fault = [](FaultScene& s) {
             // Room for exactly what the run makes before the record: the working folder,
             // the manifest, the archive, two members and their folder, and that folder in the
             // installation. Every member is a new file, so the merge frees no room.
             s.publish({zip_member("new.txt", "added"), zip_member("added/y.txt", "y")});
             const auto in_use = inodes_in_use(s.folder());
             s.mounted("").remount("nr_inodes=" + std::to_string(in_use + 7));
         },
         .status = 0,
         .lines = {recorded},
         .files = Version::new_one, .record = Version::old_one,
         .also = [](FaultScene&, const StartResult& run) {
             const std::string last = last_line_of(run.out);
             EXPECT_TRUE(last.starts_with("cannot create ./registration.inf.part-") &&
                         last.ends_with(": No space left on device")) << last;
         },
         .mend = remount("", "nr_inodes=100000")},
    };
}

std::vector<FaultRow> killed_rows() {
    return {
        {.name = "killed_during_the_download",
         .fault = [](FaultScene& s) {
             s.publish(published_with({stored_member("big.bin", incompressible_bytes(4 * mib))}));
             s.server().stall(archive, 30s, mib);
         },
         .kill_at = archive_matched,
         .kill_when = [](FaultScene& s) { return partial_file_in_working_folder(s, mib / 2); },
         .status = 128 + SIGKILL,
         .also = expect_not_logged_starting("Unzipping file"),
         .mend = [](FaultScene& s) { s.server().clear_faults(archive); }},
        {.name = "killed_during_the_unpacking",
         .fault = [](FaultScene& s) {
             std::vector<ZipMemberSpec> parts;
             for (int i = 0; i < 16; ++i) {
                 parts.push_back(zip_member("part" + std::to_string(i) + ".bin",
                                            std::string(8 * mib, static_cast<char>('a' + i % 26))));
             }
             s.publish(published_with(parts));
         },
         .kill_at = unzipping,
         .kill_when = [](FaultScene& s) { return partial_file_in_working_folder(s, 1); },
         .status = 128 + SIGKILL,
         .also = expect_not_logged_starting("CopyTree src = ")},
        {.name = "killed_during_the_merge",
         .fault = [](FaultScene& s) {
             std::vector<ZipMemberSpec> many;
             for (int i = 0; i < 600; ++i) {
                 const std::string name = "f" + std::to_string(i) + ".txt";
                 s.add_old_file(name, "old " + std::to_string(i));
                 many.push_back(
                     zip_member(name, "new " + std::to_string(i) + std::string(2000, 'n')));
             }
             s.publish(published_with(many));
         },
         .kill_at = "Copying ", .kill_times = 100,
         .status = 128 + SIGKILL,
         .files = Version::either,
         .also = expect_not_logged_starting(recorded)},
        {.name = "killed_at_the_record_write",
         .kill_at = recorded,
         .status = 128 + SIGKILL,
         .files = Version::new_one, .record = Version::either},
    };
}

// Rows that take minutes: the program's own time limits, which no test can shorten.
std::vector<FaultRow> slow_rows() {
    return {
        {.name = "stalled_server",
         .fault = [](FaultScene& s) {
             // Each try gets 100 bytes and then nothing; a resumed one gets 100 more.
             s.publish(published_with({stored_member("big.bin", incompressible_bytes(64 * 1024))}));
             s.server().stall(archive, 600s, 100);
         },
         .status = 1, .last_line = archive_matched,
         .error = "cannot download {archive_url}: ",
         .also = [](FaultScene& s, const StartResult&) {
             EXPECT_EQ(s.server().requests(archive), 4) << "the first try and three retries";
         },
         .cost_report = "stalled_run",
         .mend = [](FaultScene& s) { s.server().clear_faults(archive); }},
    };
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Network, FaultTable, testing::ValuesIn(network_rows()), CaseName());
INSTANTIATE_TEST_SUITE_P(Manifest, FaultTable, testing::ValuesIn(manifest_rows()), CaseName());
INSTANTIATE_TEST_SUITE_P(Archive, FaultTable, testing::ValuesIn(archive_rows()), CaseName());
INSTANTIATE_TEST_SUITE_P(Disk, FaultTable, testing::ValuesIn(disk_rows()), CaseName());
INSTANTIATE_TEST_SUITE_P(Killed, FaultTable, testing::ValuesIn(killed_rows()), CaseName());
INSTANTIATE_TEST_SUITE_P(Slow, FaultTable, testing::ValuesIn(slow_rows()), CaseName());
