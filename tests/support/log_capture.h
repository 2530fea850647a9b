#pragma once

#include "updater/log/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Collects the log lines a test produces, and puts the sink back afterwards. (The lines
// also reach the test's standard output, where they help read a failure.)
class LogCapture : public testing::Test {
protected:
    void SetUp() override {
        set_log_sink([this](std::string_view line) { lines.emplace_back(line); });
    }
    void TearDown() override { set_log_sink(nullptr); }

    std::vector<std::string> lines;
};
