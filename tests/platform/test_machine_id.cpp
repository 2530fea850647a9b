/*
 * Asks for the machine's identifier twice and expects the same non-empty text both times and, off
 * Windows, the first line of /etc/machine-id where that file exists; a machine without an
 * identifier skips the test.
 */
#include "updater/platform/machine_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

TEST(MachineId, TheSameAtEveryAskAndNeverBlank) {
    const std::optional<std::string> id = machine_id();
    if (!id) {
        GTEST_SKIP() << "this machine keeps no identifier";
    }
    EXPECT_FALSE(id->empty());
    EXPECT_EQ(machine_id(), id);
#ifndef _WIN32
    // The systemd identifier when there is one, without its line end.
    if (std::filesystem::exists("/etc/machine-id")) {
        std::ifstream file("/etc/machine-id");
        std::string line;
        std::getline(file, line);
        EXPECT_EQ(*id, line);
    }
#endif
}
