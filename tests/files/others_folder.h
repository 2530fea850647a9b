#pragma once

// A folder of someone else's (a thesis and notes in a subfolder) beside the one a test works
// in, to show that nothing of it is written or removed.

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

class OthersFolderTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(others / "docs");
        write_file(others / "thesis.txt", "a user's thesis");
        write_file(others / "docs" / "notes.txt", "a user's notes");
    }

    void expect_others_untouched() const {
        EXPECT_EQ(read_file(others / "thesis.txt"), "a user's thesis");
        EXPECT_EQ(read_file(others / "docs" / "notes.txt"), "a user's notes");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(others),
                                std::filesystem::directory_iterator()),
                  2);
    }

    TempDir dir;
    const std::filesystem::path others = dir / "others";
};
