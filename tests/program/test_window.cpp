// The real program in a real window on an X server (the test runs under xvfb-run).

#include "support/installation.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

const std::string manifest = "update_info.inf";
const std::string title = "Product Update ";

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class Window : public testing::Test {
protected:
    void SetUp() override {
        program_test_server().clear_faults(manifest);
        program_test_server().put(manifest, R"({"version": 1})");
        write_file(installation.record(), R"({"version": 1})");
    }
    void TearDown() override { program_test_server().clear_faults(manifest); }

    // Starts the program and waits for its window.
    unsigned long start() {
        program = installation.start_windowed();
        const auto window = x.find_window(title, 10s);
        if (!window) {
            ADD_FAILURE() << "no window titled '" << title << "'; stderr: " << program->err();
            return 0;
        }
        return *window;
    }

    // Closes the window as the window manager would and waits for the program to end.
    int close(unsigned long window) {
        x.request_close(window);
        return program->wait(30s).value_or(-1);
    }

    XClient x;
    Installation installation;
    std::unique_ptr<Process> program;
};

}  // namespace

TEST_F(Window, ShowsItsTitleAndSizeAndClosesOnTheCloseRequest) {
    const unsigned long window = start();
    ASSERT_NE(window, 0U);
    const auto size = x.size_of(window);
    EXPECT_EQ(size.width, 600);
    EXPECT_EQ(size.height, 400);
    ASSERT_TRUE(program->wait_for_output("No Update required", 15s)) << program->out();

    x.press_escape(window);
    EXPECT_FALSE(program->wait(1s)) << "Escape closed the window";

    EXPECT_EQ(close(window), 0) << program->err();
    EXPECT_EQ(lines_of(program->out()).back(), "StartUI Finished");
}

TEST_F(Window, ClosedWithinTwoSecondsItNeverRunsTheUpdate) {
    // The server is shared by every test: count this program's requests only.
    const auto earlier_requests = program_test_server().requests(manifest);
    const unsigned long window = start();
    ASSERT_NE(window, 0U);

    EXPECT_EQ(close(window), 0);
    EXPECT_EQ(program->out(), "Initiating RepeatedTimer\nTarget thread started\nStartUI Finished\n");
    EXPECT_EQ(program_test_server().requests(manifest), earlier_requests);
}

TEST_F(Window, KeepsTickingOnTheConsoleAfterTheRun) {
    const unsigned long window = start();
    ASSERT_NE(window, 0U);
    ASSERT_TRUE(program->wait_for_output("No Update required", 15s));
    std::this_thread::sleep_for(5s);

    const std::string out = program->out();
    const std::string after_run = out.substr(out.find("No Update required"));
    EXPECT_GE(count_of(after_run, "Timer event called \n"), 2U) << out;
    EXPECT_EQ(count_of(out, "Wgetting"), 1U) << "the update runs once per start";
    EXPECT_EQ(close(window), 0);
}

TEST_F(Window, ClosingDuringADownloadWaitsForTheRunToEnd) {
    program_test_server().stall(manifest, 3s);
    const unsigned long window = start();
    ASSERT_NE(window, 0U);
    ASSERT_TRUE(program->wait_for_output("Wgetting", 15s));

    x.request_close(window);
    EXPECT_FALSE(program->wait(1s)) << "the window closed while the run was downloading";
    EXPECT_EQ(program->wait(30s).value_or(-1), 0) << program->err();

    const auto lines = lines_of(program->out());
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines[lines.size() - 2], "No Update required");
    EXPECT_EQ(lines.back(), "StartUI Finished");
}

TEST_F(Window, AFailedRunStopsTheTicksAndTheWindowStillCloses) {
    program_test_server().fail_with_status(manifest, 404);
    const unsigned long window = start();
    ASSERT_NE(window, 0U);
    ASSERT_TRUE(program->wait_for_output("Wgetting", 15s));
    std::this_thread::sleep_for(5s);

    EXPECT_NE(program->err().find("404"), std::string::npos) << program->err();
    EXPECT_EQ(count_of(program->out(), "Timer event called "), 1U) << program->out();
    EXPECT_EQ(close(window), 0);
    EXPECT_EQ(lines_of(program->out()).back(), "StartUI Finished");
}

TEST_F(Window, ALostDisplayLetsTheRunFinishAndEndsWithoutCrashing) {
    program_test_server().stall(manifest, 3s);
    const unsigned long window = start();
    ASSERT_NE(window, 0U);
    ASSERT_TRUE(program->wait_for_output("Wgetting", 15s));

    x.kill_client(window);

    // The run ends as it would have: the program waits for it, then ends at once.
    EXPECT_EQ(program->wait(30s).value_or(-1), 1) << program->err();
    EXPECT_EQ(lines_of(program->out()).back(), "No Update required") << program->out();
    EXPECT_NE(program->err().find("the window is gone"), std::string::npos) << program->err();
    EXPECT_EQ(program->err().find("Sanitizer"), std::string::npos) << program->err();
}

TEST_F(Window, AManifestWithoutEndFailsTheRunAndTheWindowStillCloses) {
    program_test_server().endless(manifest);
    const unsigned long window = start();
    ASSERT_NE(window, 0U);
    ASSERT_TRUE(program->wait_for_output("Wgetting", 15s));
    std::this_thread::sleep_for(3s);

    EXPECT_NE(program->err().find("larger than the limit of 1048576 bytes"), std::string::npos)
        << program->err();
    EXPECT_EQ(close(window), 0);
    EXPECT_EQ(lines_of(program->out()).back(), "StartUI Finished");
}
