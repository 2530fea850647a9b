// The real Update.exe under wine, in a window on the X display, against the local HTTPS
// server: what it prints on its console (read through a pipe), what it leaves on disk, and
// its window. A whole update included, with files in use in the installation.

#include "support/update_server.h"
#include "support/x_window.h"
#include "support/zip_builder.h"
#include "window_image.h"
#include "wine_program.h"
#include "updater/archive/archive_index.h"
#include "updater/record/paths.h"
#include "updater/trust/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string manifest = "update_info.inf";
const std::string title = "Product Update ";
const std::string non_ascii_folder = "Zoë Δ 日本";
const std::string held_back =
    "Some files could not be replaced: the installed version stays recorded, so the next start "
    "installs again";
// Where the log view lies in the window.
constexpr int log_x = 75;
constexpr int log_y = 50;

// What one start of the program came to, its window closed as a window manager would.
struct WindowedRun {
    std::string out;
    std::string err;
    std::optional<int> status;
    XClient::Size window_size;
    int log_text_pixels = 0;  // dark pixels in the log view once the text arrived

    std::vector<std::string> lines() const { return lines_of(out); }
    // The lines up to and including the first that equals `last`.
    std::vector<std::string> lines_to(const std::string& last) const {
        std::vector<std::string> all = lines();
        const auto at = std::find(all.begin(), all.end(), last);
        all.erase(at == all.end() ? at : at + 1, all.end());
        return all;
    }
};

class UpdateExe : public testing::Test {
protected:
    void serve(bool foreign_certificate = false) {
        server.reset();  // one server at a time on the program's port
        server = std::make_unique<UpdateServer>(
            wine_test_pki(), UpdateServer::Options{wine_setup().port, foreign_certificate});
    }

    static std::string url(const std::string& relative) {
        return "https://localhost:" + std::to_string(wine_setup().port) + "/" +
               std::string(download_url_path) + relative;
    }

    // The lines of every run up to its download of the manifest.
    static std::vector<std::string> opening_lines(const WineInstallation& installation) {
        const std::string folder = windows_path(installation.folder()) + "\\";
        return {"Initiating RepeatedTimer",
                "Target thread started",
                "Timer event called ",
                windows_path(installation.program()),
                folder + "my_tmp/update_info.inf",
                folder + "my_tmp",
                "Wgetting " + url(manifest) + " to " + folder + "my_tmp"};
    }

    // Starts the program, waits for its window and for `text` on its console (or on its
    // standard error, for a failed run), then closes the window.
    WindowedRun run(const WineInstallation& installation, const std::string& text,
                    bool on_error = false) {
        const std::unique_ptr<Process> program = installation.start();
        WindowedRun result;
        const auto window = x.find_window(title, 60s);
        if (!window) {
            ADD_FAILURE() << "no window titled '" << title << "'";
        } else {
            result.window_size = x.size_of(*window);
            const bool arrived = on_error ? wait_for_error(*program, text, 60s)
                                          : program->wait_for_output(text, 60s);
            EXPECT_TRUE(arrived) << "no '" << text << "'; out:\n"
                                 << program->out() << "err:\n"
                                 << program->err();
            result.log_text_pixels = wait_for_log_text(*window);
            x.request_close(*window);
        }
        result.status = program->wait(60s);
        result.out = program->out();
        result.err = program->err();
        return result;
    }

    // The log view's text, drawn by the window's thread a moment after the console line:
    // read once the view shows text and has stopped changing. UPDATER_WINDOW_SCREENSHOT
    // names a PPM file to keep a picture of the window in.
    static int wait_for_log_text(unsigned long window) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        int last = -1;
        for (;;) {
            const WindowImage image = WindowImage::capture(window);
            const int pixels = image.dark_pixels(log_x + 4, log_y + 4, 400, 300);
            if ((pixels > 0 && pixels == last) || std::chrono::steady_clock::now() > deadline) {
                if (const char* path = std::getenv("UPDATER_WINDOW_SCREENSHOT")) {
                    image.save_ppm(path);
                }
                return pixels;
            }
            last = pixels;
            std::this_thread::sleep_for(300ms);
        }
    }

    static bool wait_for_error(Process& program, const std::string& text,
                               std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (program.err().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    XClient x;
    std::unique_ptr<UpdateServer> server;
};

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The line after `line`, or "" when there is none.
std::string line_after(const std::vector<std::string>& lines, const std::string& line) {
    const auto at = std::find(lines.begin(), lines.end(), line);
    return at == lines.end() || at + 1 == lines.end() ? std::string() : at[1];
}

// An installation at version 1 and a server offering version 2 in one archive, which holds
// `held` (a file of the installation that another process holds) besides other files.
class UpdateExeInstall : public UpdateExe {
protected:
    void offer_update(const std::string& held) {
        serve();
        server->put("app.zip", zip_bytes({zip_member("readme.txt", "version 2"),
                                          zip_member("日本/ë.txt", "nested"),
                                          zip_member(held, "the new " + held)}));
        server->put(manifest, R"({"version": 2, "files": ["app.zip"]})");
        write_file(installation.record(), R"({"version": 1, "owner": "Zoë"})");
    }

    // The folders as the run writes them: the installation folder with its separator, the
    // working folder with "/".
    std::string folder() const { return windows_path(installation.folder()) + "\\"; }
    std::string working() const { return folder() + "my_tmp/"; }

    // Every file but `held` installed, the failure on `held` logged after its "Copying" line;
    // the run's lines up to `last`, where the installation part of the run ends.
    void expect_installed_except_held(const WindowedRun& run, const std::string& held,
                                      const std::string& last) {
        const std::vector<std::string> lines = run.lines_to(last);
        EXPECT_TRUE(contains(lines, "Unzipping file " + working() + "app.zip to folder " +
                                        working() + " "));
        EXPECT_TRUE(contains(lines, "CopyTree src = " + working() + " Dest = " + folder()));
        for (const std::string& name : {std::string("readme.txt"), held}) {
            EXPECT_TRUE(contains(lines, "Copying " + working() + "/" + name + " to " + folder()))
                << name;
        }
        const std::string failure =
            line_after(lines, "Copying " + working() + "/" + held + " to " + folder());
        EXPECT_NE(failure.find(held), std::string::npos) << "the failure names the file: " << failure;
        EXPECT_NE(failure.find("Access denied"), std::string::npos) << failure;
        EXPECT_EQ(lines.back(), last);

        EXPECT_EQ(read_file(installation.folder() / "readme.txt"), "version 2");
        EXPECT_EQ(read_file(installation.folder() / "日本" / "ë.txt"), "nested");
        EXPECT_FALSE(fs::exists(installation.working_folder()));
        EXPECT_EQ(run.lines().back(), "StartUI Finished");
        EXPECT_EQ(run.status, 0) << run.err;
    }

    WineInstallation installation{non_ascii_folder};
};

}  // namespace

TEST_F(UpdateExe, RunsInItsWindowFromANonAsciiFolderAndClosesOnRequest) {
    serve();
    server->put(manifest, R"({"version": 3, "files": []})");
    WineInstallation installation(non_ascii_folder);
    write_file(installation.record(), R"({"version": 3})");

    const WindowedRun run = this->run(installation, "No Update required");

    EXPECT_EQ(run.window_size.width, 600);
    EXPECT_EQ(run.window_size.height, 400);
    EXPECT_GT(run.log_text_pixels, 0) << "the log view shows the run";
    std::vector<std::string> expected = opening_lines(installation);
    expected.push_back(windows_path(installation.folder()) + "\\my_tmp/update_info.inf");
    expected.push_back("No Update required");
    EXPECT_EQ(run.lines_to("No Update required"), expected);
    EXPECT_EQ(run.lines().back(), "StartUI Finished");
    EXPECT_NE(run.out.find("\r\n"), std::string::npos) << "Windows ends console lines with CR LF";
    EXPECT_EQ(run.status, 0) << run.err;
    // The manifest came over TLS checked against the CA file in a folder of the same kind.
    EXPECT_EQ(read_file(installation.working_folder() / manifest), R"({"version": 3, "files": []})");
    EXPECT_EQ(read_file(installation.record()), R"({"version": 3})");
}

TEST_F(UpdateExe, RefusesAServerCertifiedByAnotherAuthority) {
    serve(true);
    server->put(manifest, R"({"version": 3, "files": []})");
    WineInstallation installation("App");

    const WindowedRun run = this->run(installation, "cannot download " + url(manifest), true);

    EXPECT_EQ(run.lines_to(opening_lines(installation).back()), opening_lines(installation));
    const std::vector<std::string> lines = run.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "StartUI Finished"), 1);
    EXPECT_FALSE(fs::exists(installation.working_folder() / manifest));
    EXPECT_EQ(run.status, 0) << "the window still closes normally";
    EXPECT_GT(server->connections(), 0) << "the program reached the server";
    EXPECT_NE(run.err.find("trust error"), std::string::npos) << "Schannel's reason: " << run.err;
}

TEST_F(UpdateExe, RefusesToRunFromAPathThatLooksLikeAnInterpreter) {
    serve();
    WineInstallation installation("python_exe_tools");

    const WindowedRun run = this->run(installation, "Running as script is not supported");

    EXPECT_EQ(run.lines_to("Running as script is not supported"),
              (std::vector<std::string>{"Initiating RepeatedTimer", "Target thread started",
                                        "Timer event called ",
                                        windows_path(installation.program()),
                                        "Running as script is not supported"}));
    EXPECT_FALSE(fs::exists(installation.working_folder()));
    EXPECT_EQ(server->connections(), 0);
    EXPECT_EQ(run.status, 0);
}

TEST_F(UpdateExeInstall, InstallsAnUpdateIntoANonAsciiFolder) {
    offer_update("data.bin");
    write_file(installation.folder() / "data.bin", "the old data.bin");
    write_file(installation.folder() / "kept.txt", "not in the archive");

    const WindowedRun run = this->run(installation, "Updating Registration information ");

    const std::vector<std::string> lines = run.lines_to("Updating Registration information ");
    EXPECT_TRUE(contains(lines, "Updating to 2"));
    EXPECT_TRUE(contains(lines, "Copying " + working() + "/data.bin to " + folder()));
    EXPECT_EQ(read_file(installation.folder() / "data.bin"), "the new data.bin");
    EXPECT_EQ(read_file(installation.folder() / "readme.txt"), "version 2");
    EXPECT_EQ(read_file(installation.folder() / "日本" / "ë.txt"), "nested");
    EXPECT_EQ(read_file(installation.folder() / "kept.txt"), "not in the archive");
    EXPECT_EQ(read_file(installation.record()), R"({"version": 2, "owner": "Zo\u00eb"})");
    EXPECT_FALSE(fs::exists(installation.working_folder()));
    EXPECT_EQ(run.lines().back(), "StartUI Finished");
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(UpdateExeInstall, AFileHeldOpenByAnotherProgramIsLoggedAndSkipped) {
    offer_update("data.bin");
    write_file(installation.folder() / "data.bin", "the old data.bin");
    // Opened sharing reading only, as a program working on the file would.
    const auto holder = start_under_wine(
        {wine_setup().hold_file.string(), windows_path(installation.folder() / "data.bin")},
        installation.folder());
    ASSERT_TRUE(holder->wait_for_output("holding", 60s)) << holder->err();

    const WindowedRun run = this->run(installation, held_back);

    expect_installed_except_held(run, "data.bin", held_back);
    EXPECT_EQ(read_file(installation.folder() / "data.bin"), "the old data.bin");
    // The installation is short of data.bin: the record keeps version 1 for the next start.
    EXPECT_EQ(read_file(installation.record()), R"({"version": 1, "owner": "Zoë"})");
}

TEST_F(UpdateExeInstall, ItsOwnRunningExeIsLoggedAndSkipped) {
    offer_update("Update.exe");
    const std::string own_program = read_file(installation.program());

    const WindowedRun run = this->run(installation, "Updating Registration information ");

    expect_installed_except_held(run, "Update.exe", "Updating Registration information ");
    EXPECT_EQ(read_file(installation.program()), own_program);
    // The running program cannot be replaced at any start: holding back the record for it
    // would install the same version again and again.
    EXPECT_EQ(read_file(installation.record()), R"({"version": 2, "owner": "Zo\u00eb"})");
}

// Wine makes no junction nor folder link of its own, but follows the build machine's links:
// one planted there is what the program meets as a link to a folder outside the installation.
TEST_F(UpdateExeInstall, AFolderLinkLeadingOutOfTheInstallationIsNotWrittenThrough) {
    offer_update("plugins/x.txt");
    const fs::path others = installation.folder().parent_path() / "others";
    fs::create_directories(others);
    write_file(others / "x.txt", "someone else's file");
    fs::create_directory_symlink(others, installation.folder() / "plugins");

    const WindowedRun run = this->run(installation, held_back);

    const std::vector<std::string> lines = run.lines_to(held_back);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("plugins leads to ") != std::string::npos &&
               line.find("outside the installation") != std::string::npos;
    }));
    EXPECT_EQ(read_file(others / "x.txt"), "someone else's file");
    EXPECT_EQ(read_file(installation.folder() / "readme.txt"), "version 2");
    EXPECT_EQ(read_file(installation.record()), R"({"version": 1, "owner": "Zoë"})");
    EXPECT_EQ(run.status, 0) << run.err;
}

// The Windows program rebuilds the archive from the copy the installation holds and fetches
// only the changed member, through the same range requests as on Linux.
TEST_F(UpdateExeInstall, RebuildsTheArchiveFromTheInstalledCopyAndFetchesOnlyWhatChanged) {
    serve();
    std::vector<ZipMemberSpec> members;
    for (int i = 0; i < 8; ++i) {
        members.push_back(zip_member("part" + std::to_string(i) + ".txt",
                                     compressible_text(2000 + 100 * i)));
    }
    const std::string old_archive = zip_bytes(members);
    members[3].content = "changed in version 2";
    const std::string new_archive = zip_bytes(members);
    const TempDir dir;
    write_file(dir / "app.zip", new_archive);
    write_archive_index((dir / "app.zip").string(), (dir / "app.zip.index").string());
    server->put("app.zip", new_archive);
    server->put("app.zip.index", read_file(dir / "app.zip.index"));
    server->put(manifest, R"({"version": 2, "files": ["app.zip"], "sha256": {"app.zip": ")" +
                              sha256_file_hex((dir / "app.zip").string()) +
                              R"("}, "index": {"app.zip": "app.zip.index"}})");
    write_file(installation.record(), R"({"version": 1, "owner": "Zoë"})");
    write_file(installation.folder() / "app.zip", old_archive);

    const WindowedRun run = this->run(installation, "Updating Registration information ");

    const std::vector<std::string> lines = run.lines_to("Updating Registration information ");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("app.zip: ") &&
               line.find(" reused from the installed copy, ") != std::string::npos &&
               line.ends_with(" fetched in 2 requests");
    })) << run.out;
    const std::vector<std::string> ranges = server->range_headers("app.zip");
    EXPECT_EQ(ranges.size(), 1u);
    EXPECT_EQ(read_file(installation.folder() / "part3.txt"), "changed in version 2");
    EXPECT_EQ(read_file(installation.folder() / "part7.txt"), members[7].content);
    EXPECT_EQ(read_file(installation.folder() / "app.zip"), new_archive);
    EXPECT_FALSE(fs::exists(installation.folder() / "app.zip.index"));
    EXPECT_EQ(read_file(installation.record()), R"({"version": 2, "owner": "Zo\u00eb"})");
}
