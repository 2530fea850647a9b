/*
 * Checks that what is handed to tPrint arrives both on the console and in the log sink: text as it
 * is, an exception as its description, a list as quoted names in brackets. The fixture starts
 * capturing stdout before a test runs, so a test has to fetch the captured text to end the
 * capture, even when it compares only the sink's lines.
 */
#include "updater/log/log.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Collects what reaches the sink, and puts the sink back afterwards.
class LogCapture : public testing::Test {
protected:
    void SetUp() override {
        set_log_sink([this](std::string_view line) { lines.emplace_back(line); });
        // GoogleTest allows one stdout capture at a time; one left running would abort the next
        // SetUp.
        testing::internal::CaptureStdout();
    }
    void TearDown() override { set_log_sink(nullptr); }

    std::vector<std::string> lines;
};

}  // namespace

TEST_F(LogCapture, EachLineGoesToTheConsoleAndTheSinkUnchanged) {
    tPrint("Files to be Updated");
    tPrint(std::string("Updating Registration information "));
    tPrint("two\nlines");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Files to be Updated\nUpdating Registration information \ntwo\nlines\n");
    // A text with a line break inside stays one entry for the sink, though it fills two lines on
    // the console.
    EXPECT_EQ(lines, (std::vector<std::string>{"Files to be Updated",
                                               "Updating Registration information ",
                                               "two\nlines"}));
}

TEST_F(LogCapture, AFailureShowsItsDescription) {
    tPrint(std::runtime_error("cannot create folder: File exists"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(lines, std::vector<std::string>{"cannot create folder: File exists"});
}

TEST_F(LogCapture, AListingShowsEveryNameQuoted) {
    tPrint(std::vector<std::string>{"a.txt", "b, c", "it's"});
    tPrint(std::vector<std::string>{});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(lines, (std::vector<std::string>{R"(['a.txt', 'b, c', 'it\'s'])", "[]"}));
}
