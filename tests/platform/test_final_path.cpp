#include "updater/platform/final_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FinalPathCase {
    std::string reported;  // as the system reports where an open folder lies
    std::string text;
    std::string prefix;  // what goes before an entry's name in that folder
};

}  // namespace

// The path an open folder's entries are reached by on Windows is where the folder really
// lies, so it must name that folder in a form every path-taking call reads the same way.
TEST(FinalPath, ReadsAsTheRunWritesPathsAndPrefixesEntriesWithOneSeparator) {
    const FinalPathCase cases[] = {
        {R"(\\?\C:\Program Files\Product\plugins64)", "C:/Program Files/Product/plugins64",
         "C:/Program Files/Product/plugins64/"},
        {R"(\\?\UNC\server\share\Product)", "//server/share/Product", "//server/share/Product/"},
        {R"(\\?\C:\)", "C:/", "C:/"},
        {R"(\\?\D:\Zoë Δ 日本)", "D:/Zoë Δ 日本", "D:/Zoë Δ 日本/"},
        {R"(C:\Product)", "C:/Product", "C:/Product/"},
    };
    for (const FinalPathCase& c : cases) {
        EXPECT_EQ(final_path_text(c.reported), c.text) << c.reported;
        EXPECT_EQ(entry_prefix_in(final_path_text(c.reported)), c.prefix) << c.reported;
    }
}
