#include "updater/files/path_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The list keeps folders once and names in one text: what comes out must still be every path
// put in, in order, whether the folder changes, comes back, or holds a name of any length.
TEST(PathList, HandsOutEveryPathAddedInOrder) {
    PathList list;
    list.add("/inst/product", "a.dll");
    list.add("/inst/product", "");
    list.add("/inst/product/sub", std::string(300, 'n'));
    list.add("/inst/product", "b.dll");
    list.add("/inst", "Update");

    const std::vector<std::string> expected{"/inst/product/a.dll", "/inst/product/",
                                            "/inst/product/sub/" + std::string(300, 'n'),
                                            "/inst/product/b.dll", "/inst/Update"};
    EXPECT_EQ(list.paths(), expected);
    EXPECT_EQ(list.size(), 5u);

    std::vector<std::string> visited;
    list.for_each([&](const std::string& path) { visited.push_back(path); });
    EXPECT_EQ(visited, expected);
}

TEST(PathList, AppendingAddsTheOtherListsPathsAfterItsOwn) {
    PathList first;
    first.add("/inst/a", "1");
    PathList second;
    second.add("/inst/a", "2");
    second.add("/inst/b", "3");

    first.append(second);
    first.append(PathList());

    EXPECT_EQ(first.paths(), (std::vector<std::string>{"/inst/a/1", "/inst/a/2", "/inst/b/3"}));
    EXPECT_EQ(second.paths(), (std::vector<std::string>{"/inst/a/2", "/inst/b/3"}));
    EXPECT_TRUE(PathList().empty());
}
