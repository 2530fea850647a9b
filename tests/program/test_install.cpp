// The whole update by the real program without a display: archives downloaded from the local
// HTTPS server, unpacked, laid over the installation, and the record written.

#include "support/case_name.h"
#include "support/file_tree.h"
#include "support/installation.h"
#include "support/zip_builder.h"
#include "updater/trust/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The manifest is downloaded into the working folder, so a merge copies it into the installation
// like any other file there. That is why file listings below include this name.
const std::string manifest = "update_info.inf";
const std::string consider = "Consider registering the product for updates";

// Matches the beginning of each line, so a log line that goes on with a path or a version still
// counts.
std::size_t count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// Goes through a temporary file because the digest helper takes a path. The helper comes from the
// updater itself, so a manifest built with it tests that the download is compared with the digest,
// not that the hash algorithm is right.
std::string sha256_of(const std::string& content) {
    const TempDir dir;
    write_file(dir / "content", content);
    return sha256_file_hex((dir / "content").string());
}

// A line has to match in full, doubled separators and trailing spaces included; a substring is not
// enough.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every file below `folder` by relative path, sorted.
std::vector<std::string> files_below(const fs::path& folder) {
    std::vector<std::string> names;
    // The iterator throws when the folder does not exist, so a caller that expects a listing also
    // requires the folder to be there.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Folders are passed over, so an empty leftover folder does not show in the result.
        if (entry.is_regular_file()) {
            names.push_back(fs::relative(entry.path(), folder).string());
        }
    }
    // Directory iteration has no defined order, and the callers compare with a fixed list. The
    // sort goes by byte value, which puts "Update" before "app.txt".
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a fresh installation, but the server is reached through a global accessor and
// outlives the test. Whatever a test publishes must therefore go through serve(), which notes the
// name so that TearDown can withdraw it.
class Install : public testing::Test {
protected:
    void TearDown() override {
        // Runs after a failed ASSERT too, so a broken test does not leave its archive or fault for
        // the next one. A name served twice is listed twice and is cleared and removed twice.
        for (const std::string& name : served_) {
            program_test_server().clear_faults(name);
            program_test_server().remove(name);
        }
    }

    void serve(const std::string& name, std::string content) {
        program_test_server().put(name, std::move(content));
        served_.push_back(name);
    }
    void serve_manifest(const std::string& text) { serve(manifest, text); }

    std::string working() const { return installation.working_folder().string(); }
    // Ends in a separator, as the log prints it. Adding "/bin" to it gives the doubled separator
    // that the merge lines contain.
    std::string folder() const { return installation.folder().string() + "/"; }

    Installation installation;

private:
    std::vector<std::string> served_;
};

}  // namespace

TEST_F(Install, AFirstInstallationLogsEachStepAndLeavesTheNewVersion) {
    // The members cover different shapes: a plain file, a file with a Unix mode, a folder entry of
    // its own, and a file whose parent data/x has no entry, so unpacking has to create that
    // folder. The octal mode 0100755 is a regular file (0100000) with permissions 0755.
    serve("app.zip", zip_bytes({zip_member("readme.txt", "version 1"),
                                unix_zip_member("bin/run.sh", "#!/bin/sh\necho hi\n", 0100755),
                                zip_member("data/", ""),
                                zip_member("data/x/y.txt", "deep")}));
    serve_manifest(R"({"version": 1, "files": ["app.zip"]})");

    const ProcessResult run = installation.run_in_console();
    ASSERT_EQ(run.status, 0) << run.err;

    const auto lines = lines_of(run.out);
    const std::string tmp = working() + "/";
    // The position in the match line is the zero-based offset of the text found: in "app.zip" the
    // characters "app" take 0 to 2, so ".zip" is at 3.
    const auto expected_start = concat(opening_lines(installation),
                                       {"version", consider, "Updating to 1", "Files to be Updated",
                                        "app.zip", "match '.zip' at 3",
                                        "Unzipping file " + tmp + "app.zip to folder " + tmp + " ",
                                        "CopyTree src = " + tmp + " Dest = " + folder()});
    // Has to stop the test here, because the next check builds a range of this length from the
    // start of the log and would run past the end of a shorter one.
    ASSERT_GE(lines.size(), expected_start.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected_start.size())),
              expected_start);
    EXPECT_EQ(lines.back(), "Updating Registration information ");
    // The merge: the listing of the working folder, the existing installation folder, and one
    // line per file, each path as the merge joins it (a doubled separator included).
    for (const std::string& line :
         {"Copying " + tmp + "/readme.txt to " + folder(), "Copying " + tmp + "/app.zip to " + folder(),
          "Copying " + tmp + "/update_info.inf to " + folder(),
          "Copying " + tmp + "/bin/run.sh to " + folder() + "/bin",
          "Copying " + tmp + "/data/x/y.txt to " + folder() + "/data/x"}) {
        EXPECT_TRUE(contains(lines, line)) << line;
    }
    // Three archive members plus app.zip and the manifest, which lie in the same working folder,
    // make five. The entry "data/" is a folder and gets no such line.
    EXPECT_EQ(count_starting(lines, "Copying "), 5u);
    // The line right after the expected opening is the folder listing, and the one after it
    // reports that the installation folder is already there.
    EXPECT_NE(lines[expected_start.size() + 1].find("File exists"), std::string::npos);

    EXPECT_EQ(read_file(installation.folder() / "readme.txt"), "version 1");
    EXPECT_EQ(read_file(installation.folder() / "data/x/y.txt"), "deep");
    EXPECT_EQ(fs::status(installation.folder() / "bin/run.sh").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec)
        << "an executable keeps its run bit";
    EXPECT_TRUE(fs::exists(installation.folder() / "app.zip"));
    EXPECT_TRUE(fs::exists(installation.folder() / manifest));
    EXPECT_FALSE(fs::exists(installation.working_folder()));
    // There was no record before, so the new one holds the version and nothing else.
    EXPECT_EQ(read_file(installation.record()), R"({"version": 1})");
}

// The test on a name looks for text anywhere in it and minds the case: "data.gzip" passes because
// "gzip" is found at 5, while "UPDATE.ZIP" does not pass.
TEST_F(Install, OnlyEntriesThatPassTheArchiveTestAreInstalled) {
    serve("data.gzip", zip_bytes({zip_member("payload.txt", "from data.gzip")}));
    serve_manifest(R"({"version": 2, "files": ["notes.txt", "data.gzip", "UPDATE.ZIP"]})");
    write_file(installation.record(), R"({"version": 1, "owner": "Zoë"})");

    const ProcessResult run = installation.run_in_console();
    ASSERT_EQ(run.status, 0) << run.err;

    const auto lines = lines_of(run.out);
    const auto from = std::find(lines.begin(), lines.end(), "Files to be Updated");
    // Without this line in the log the iterator is the end, and the range taken from it below
    // would be invalid.
    ASSERT_NE(from, lines.end());
    EXPECT_EQ(std::vector<std::string>(from + 1, from + 5),
              (std::vector<std::string>{"notes.txt", "no match", "data.gzip", "match 'gzip' at 5"}));
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"Updating Registration information ", "UPDATE.ZIP", "no match"}))
        << "the record is written after the last archive; later entries are only listed";
    EXPECT_EQ(read_file(installation.folder() / "payload.txt"), "from data.gzip");
    EXPECT_EQ(read_file(installation.record()), R"({"version": 2, "owner": "Zo\u00eb"})");
    // Zero requests show that a rejected name is not even asked for, which the log alone would not
    // prove.
    EXPECT_EQ(program_test_server().requests("notes.txt"), 0);
    EXPECT_EQ(program_test_server().requests("UPDATE.ZIP"), 0);
}

TEST_F(Install, TwoArchivesAreInstalledInOrderAndTheRecordWrittenOnce) {
    // Both archives carry shared.txt with different content, so the file that remains tells which
    // one was laid down last.
    serve("a.zip", zip_bytes({zip_member("one.txt", "from a"), zip_member("shared.txt", "from a")}));
    serve("b.zip", zip_bytes({zip_member("two.txt", "from b"), zip_member("shared.txt", "from b")}));
    serve_manifest(R"({"version": 5, "files": ["a.zip", "b.zip"]})");
    write_file(installation.record(), R"({"version": 4})");

    const ProcessResult run = installation.run_in_console();
    ASSERT_EQ(run.status, 0) << run.err;

    const auto lines = lines_of(run.out);
    // Two merges but one registration line: the record is written once, after the second archive,
    // so it does not name version 5 while b.zip is still to come.
    EXPECT_EQ(count_starting(lines, "CopyTree src = "), 2u);
    EXPECT_EQ(count_starting(lines, "Updating Registration information "), 1u);
    EXPECT_EQ(lines.back(), "Updating Registration information ");
    EXPECT_EQ(read_file(installation.folder() / "one.txt"), "from a");
    EXPECT_EQ(read_file(installation.folder() / "two.txt"), "from b");
    EXPECT_EQ(read_file(installation.folder() / "shared.txt"), "from b");
    EXPECT_FALSE(fs::exists(installation.working_folder()));
    EXPECT_EQ(read_file(installation.record()), R"({"version": 5})");
}

TEST_F(Install, AnEmptyListInstallsNothingAndKeepsTheWorkingFolder) {
    serve_manifest(R"({"version": 2, "files": []})");
    write_file(installation.record(), R"({"version": 1})");

    const ProcessResult run = installation.run_in_console();

    EXPECT_EQ(run.status, 0) << run.err;
    // The log ends at the heading since there is no entry to list. With no archive installed the
    // record stays at 1, although the manifest offers 2.
    EXPECT_EQ(lines_of(run.out).back(), "Files to be Updated");
    EXPECT_EQ(read_file(installation.record()), R"({"version": 1})");
    EXPECT_EQ(files_below(installation.working_folder()), std::vector<std::string>{manifest});
}

struct BrokenArchive {
    std::string name;
    // The word "truncated" is a marker, not content: the test replaces it with the first half of
    // the good archive.
    std::string served;  // "": not on the server
    int status = 0;      // an error status the server answers with, or 0
    // Searched for as a substring, so a row can give just the part of the message that identifies
    // its failure.
    std::string failure; // on standard error
    bool with_digest = false;  // the manifest gives the good archive's SHA-256
    // Set where the download succeeds and unpacking then fails; the test then also checks what is
    // left in the working folder.
    bool unpack_fails = false;

    // GoogleTest prints a parameter through this operator, so a failure shows the row's name
    // instead of the raw bytes of the struct.
    friend std::ostream& operator<<(std::ostream& out, const BrokenArchive& c) { return out << c.name; }
};

// Install already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class BrokenArchiveInstall : public Install, public testing::WithParamInterface<BrokenArchive> {};

TEST_P(BrokenArchiveInstall, KeepsTheOldVersionAndTheNextStartInstalls) {
    const BrokenArchive& c = GetParam();
    const std::string good = zip_bytes({zip_member("app.txt", "new"), zip_member("lib/x.txt", "new x")});
    // The digest is that of the good archive whatever the row serves. A stale archive therefore
    // fails the comparison, and the same manifest accepts the good one at the second start.
    serve_manifest(c.with_digest ? R"({"version": 2, "files": ["app.zip"], "sha256": {"app.zip": ")" +
                                       sha256_of(good) + R"("}})"
                                 : R"({"version": 2, "files": ["app.zip"]})");
    if (!c.served.empty()) {
        // A zip file keeps its central directory at the end, so the first half has lost the index
        // of its members.
        serve("app.zip", c.served == "truncated" ? good.substr(0, good.size() / 2) : c.served);
    }
    if (c.status != 0) {
        program_test_server().fail_with_status("app.zip", c.status);
    }
    write_file(installation.record(), R"({"version": 1})");
    write_file(installation.folder() / "app.txt", "old");

    const ProcessResult run = installation.run_in_console();

    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.failure), std::string::npos) << run.err;
    EXPECT_EQ(read_file(installation.record()), R"({"version": 1})");
    // The good archive also has an app.txt, so "old" here shows that nothing was merged before the
    // failure.
    EXPECT_EQ(read_file(installation.folder() / "app.txt"), "old");
    EXPECT_FALSE(contains(lines_of(run.out), "Updating Registration information "));

    // The fault is tied to the name, so it has to go before the good archive can be fetched under
    // that name.
    program_test_server().clear_faults("app.zip");
    serve("app.zip", good);
    // Checked before the second start, because a successful run removes the working folder.
    if (c.unpack_fails) {
        EXPECT_EQ(files_below(installation.working_folder()), std::vector<std::string>{manifest})
            << "what a failed unpack wrote goes with it, the archive too";
    }

    const ProcessResult second = installation.run_in_console();
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(read_file(installation.folder() / "app.txt"), "new");
    // This file was not in the old installation, so it can only have come from the second start.
    EXPECT_EQ(read_file(installation.folder() / "lib/x.txt"), "new x");
    EXPECT_EQ(read_file(installation.record()), R"({"version": 2})");
}

// The stale row is a well-formed archive that would unpack without complaint, so its digest is
// what gives it away. The two trailing flags are with_digest and unpack_fails, in that order, and
// stay false where a row leaves them out.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenArchiveInstall,
    testing::Values(BrokenArchive{"missing", "", 404, "404"},
                    BrokenArchive{"not_a_zip_file", "<html>maintenance</html>", 0, "app.zip",
                                  false, true},
                    BrokenArchive{"truncated", "truncated", 0, "app.zip", false, true},
                    // A cache that still serves the old archive beside the new manifest.
                    BrokenArchive{"stale_archive_beside_a_new_manifest",
                                  zip_bytes({zip_member("app.txt", "stale")}), 0,
                                  "app.zip: SHA-256 ", true}),
    CaseName());

TEST_F(Install, LeftoversAreClearedBeforeAnythingIsDownloadedEvenWhenNoUpdateIsDue) {
    serve_manifest(R"({"version": 2, "files": ["app.zip"]})");
    // The record equals the offered version, so no update is due and app.zip need not be on the
    // server. The leftovers must go all the same, leaving just the freshly downloaded manifest.
    write_file(installation.record(), R"({"version": 2})");
    fs::create_directories(installation.working_folder() / "old");
    write_file(installation.working_folder() / "old" / "member.bin", std::string(100'000, 'x'));
    write_file(installation.working_folder() / "app.zip", "an archive of an earlier run");

    const ProcessResult run = installation.run_in_console();

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines_of(run.out).back(), "No Update required");
    EXPECT_EQ(files_below(installation.working_folder()), std::vector<std::string>{manifest});
}

TEST_F(Install, AnUnreadableRecordIsKeptBesideTheNewOne) {
    serve("app.zip", zip_bytes({zip_member("app.txt", "new")}));
    serve_manifest(R"({"version": 2, "files": ["app.zip"]})");
    // An editor saved it with a byte-order mark: it reads as no record, so the offer installs.
    const std::string saved = "\xEF\xBB\xBF{\"version\": 3, \"licence\": \"K-1\"}";
    write_file(installation.record(), saved);

    const ProcessResult run = installation.run_in_console();

    ASSERT_EQ(run.status, 0) << run.err;
    const fs::path kept = installation.folder() / "registration.inf.unreadable";
    EXPECT_EQ(read_file(kept), saved);
    EXPECT_TRUE(contains(lines_of(run.out),
                         "./registration.inf could not be read: its content is kept in "
                         "./registration.inf.unreadable"))
        << run.out;
    // The licence field is not carried over, since the old content could not be parsed; it
    // survives in the kept copy alone.
    EXPECT_EQ(read_file(installation.record()), R"({"version": 2})");
}

TEST_F(Install, LeftoversOfAnEarlierRunAreNeverInstalled) {
    serve("app.zip", zip_bytes({zip_member("app.txt", "new")}));
    serve_manifest(R"({"version": 2, "files": ["app.zip"]})");
    write_file(installation.record(), R"({"version": 1})");
    // The merge copies whatever lies in the working folder, so each of these files would reach the
    // installation if it were not cleared first: one in a subfolder, one named like a temporary
    // file and one plain.
    fs::create_directories(installation.working_folder() / "old");
    write_file(installation.working_folder() / "old" / "member.txt", "of another version");
    write_file(installation.working_folder() / ".update-0123456789ab.part", "half a download");
    write_file(installation.working_folder() / "stale.txt", "stale");

    const ProcessResult run = installation.run_in_console();

    ASSERT_EQ(run.status, 0) << run.err;
    // The list is complete, so any leftover that slipped through would make it differ.
    EXPECT_EQ(files_below(installation.folder()),
              (std::vector<std::string>{"Update", "app.txt", "app.zip", "registration.inf",
                                        "update.lock", manifest}));
}

TEST_F(Install, KilledDuringTheMergeLeavesWholeFilesAndTheNextStartCompletes) {
    constexpr int count = 1500;
    std::vector<ZipMemberSpec> members;
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        // Old and new content both carry the file's number, and the new one is padded by 2000
        // characters. A file cut short or mixed up with another then equals neither text.
        members.push_back(zip_member(name, "new " + std::to_string(i) + std::string(2000, 'n')));
        write_file(installation.folder() / name, "old " + std::to_string(i));
    }
    serve("app.zip", zip_bytes(members));
    serve_manifest(R"({"version": 2, "files": ["app.zip"]})");
    write_file(installation.record(), R"({"version": 1})");

    {
        auto program = installation.start_in_console();
        // Waits for the merge's own log lines, so that the kill falls while files are being
        // replaced and not during download or unpacking.
        ASSERT_TRUE(program->wait_for_output("Copying ", 60s, 200)) << program->out();
        ::kill(program->pid(), SIGKILL);
        // A process ended by a signal is reported as 128 plus its number, 137 for SIGKILL. A
        // program that had finished by itself would give another status and fail here.
        ASSERT_EQ(program->wait(10s), 128 + SIGKILL);
    }
    int replaced = 0;
    for (int i = 0; i < count; ++i) {
        const std::string content = read_file(installation.folder() / ("f" + std::to_string(i) + ".txt"));
        const bool is_new = content == "new " + std::to_string(i) + std::string(2000, 'n');
        EXPECT_TRUE(is_new || content == "old " + std::to_string(i)) << "f" << i << " is partial";
        replaced += is_new ? 1 : 0;
    }
    // At least one new file proves that the kill came after the merge had begun to replace files;
    // otherwise the loop above would pass on an untouched installation.
    EXPECT_GE(replaced, 1);
    EXPECT_EQ(read_file(installation.record()), R"({"version": 1})") << "not claimed before the end";
    // Each file is put in place through a temporary one, so the kill could strand such a name
    // among the installed files.
    for (const std::string& name : files_below(installation.folder())) {
        EXPECT_FALSE(is_temporary_file_name(fs::path(name).filename().string())) << name;
    }

    const ProcessResult second = installation.run_in_console();
    ASSERT_EQ(second.status, 0) << second.err;
    for (int i = 0; i < count; ++i) {
        // Stops at the first wrong file instead of reporting up to 1500 failures of the same kind.
        ASSERT_EQ(read_file(installation.folder() / ("f" + std::to_string(i) + ".txt")),
                  "new " + std::to_string(i) + std::string(2000, 'n'));
    }
    EXPECT_EQ(read_file(installation.record()), R"({"version": 2})");
}
