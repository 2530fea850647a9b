// An update over an installation that already holds some of the archive's files exactly as
// the archive has them: those stay where they are, and the run looks as it always does.

#include "support/file_tree.h"
#include "support/installation.h"
#include "support/zip_builder.h"
#include "updater/files/file_time.h"
#include "updater/platform/file_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lays out one file equal to its archive member and one that differs, offers version 2 on the test
// server, runs the console program once and inspects the resulting tree. Both members carry this
// one fixed modification time, so the times on disk afterwards show whether it was applied. The
// file identity taken before the run tells a file left alone from one rewritten with equal bytes.
// The server is not part of the fixture, so the fixture takes its files off again after the test.
constexpr std::int64_t member_time = 1'700'000'000;

ZipMemberSpec timed_member(const std::string& name, const std::string& content, std::uint32_t mode) {
    ZipMemberSpec member = unix_zip_member(name, content, mode);
    member.extended_mtime = member_time;
    return member;
}

class InstallInPlace : public testing::Test {
protected:
    void TearDown() override {
        program_test_server().remove("app.zip");
        program_test_server().remove("update_info.inf");
    }

    Installation installation;
};

TEST_F(InstallInPlace, UnchangedFilesStayAndTakeTheNewTimeWhileChangedOnesAreReplaced) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows always writes members anew";
#endif
    const fs::path folder = installation.folder();
    fs::create_directories(folder / "lib");
    // Equal to its member in content and in mode, 0644 here and 0100644 with the regular file bits
    // in the archive, so the modification time is what is left to differ.
    write_file(folder / "lib" / "same.txt", "unchanged since the last release\n");
    fs::permissions(folder / "lib" / "same.txt", fs::perms(0644));
    write_file(folder / "changed.txt", "the old release's text\n");
    fs::permissions(folder / "changed.txt", fs::perms(0644));
    // Must be read before the run: a rewritten file with the same text would pass a comparison of
    // contents.
    const std::optional<FileIdentity> same_before = file_identity((folder / "lib" / "same.txt").string());
    program_test_server().put("app.zip",
                              zip_bytes({timed_member("lib/same.txt", "unchanged since the last release\n", 0100644),
                                         timed_member("changed.txt", "the new release's text\n", 0100644)}));
    program_test_server().put("update_info.inf", R"({"version": 2, "files": ["app.zip"]})");
    write_file(installation.record(), R"({"version": 1})");

    const ProcessResult run = installation.run_in_console();

    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    const std::string tmp = installation.working_folder().string() + "/";
    // Both files are announced, the one that stays included. The doubled slashes are part of the
    // expected text, since whole lines are compared.
    for (const std::string& line : {"Copying " + tmp + "/lib/same.txt to " + installation.folder().string() + "//lib",
                                    "Copying " + tmp + "/changed.txt to " + installation.folder().string() + "/"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << run.out;
    }
    EXPECT_EQ(file_identity((folder / "lib" / "same.txt").string()), same_before) << "left in place";
    EXPECT_EQ(fs::last_write_time(folder / "lib" / "same.txt"), file_time_of(member_time));
    // A count of 1 shows that no second name for the kept file remains, which the identity check
    // alone would not reveal.
    EXPECT_EQ(fs::hard_link_count(folder / "lib" / "same.txt"), 1u);
    EXPECT_EQ(read_file(folder / "changed.txt"), "the new release's text\n");
    EXPECT_EQ(fs::last_write_time(folder / "changed.txt"), file_time_of(member_time));
    EXPECT_FALSE(fs::exists(installation.working_folder()));
    EXPECT_EQ(read_file(installation.record()), R"({"version": 2})");
}

}  // namespace
