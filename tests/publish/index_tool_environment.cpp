// scripts/publish runs the index writer that UPDATER_INDEX_TOOL names: for every test here,
// the one built beside these tests, whichever build folder that is.

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class IndexToolEnvironment : public testing::Environment {
public:
    void SetUp() override { ::setenv("UPDATER_INDEX_TOOL", INDEX_TOOL, 1); }
};

[[maybe_unused]] testing::Environment* const index_tool_environment =
    testing::AddGlobalTestEnvironment(new IndexToolEnvironment);

}  // namespace
