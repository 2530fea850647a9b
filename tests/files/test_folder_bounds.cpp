/*
 * Checks the path rules that keep a merge inside the installation, using path text alone.
 * lies_within answers whether one path is the other or lies below it, and FolderBounds turns that
 * question into a refusal text for whatever is outside the installation or inside its working
 * folder.
 */
#include "updater/files/folder_bounds.h"

#include <gtest/gtest.h>

namespace {

struct Containment {
    const char* folder;
    const char* path;
    bool within;
};

class LiesWithin : public testing::TestWithParam<Containment> {};

}  // namespace

TEST_P(LiesWithin, ComparesWholeComponents) {
    EXPECT_EQ(lies_within(GetParam().folder, GetParam().path), GetParam().within)
        << GetParam().folder << " / " << GetParam().path;
}

// A folder contains itself, and a trailing separator changes nothing. The root is its own case:
// its path already ends in the separator that other folders need added.
INSTANTIATE_TEST_SUITE_P(
    Paths, LiesWithin,
    testing::Values(Containment{"/opt/app", "/opt/app", true},
                    Containment{"/opt/app", "/opt/app/lib", true},
                    Containment{"/opt/app", "/opt/app/lib/x", true},
                    Containment{"/opt/app/", "/opt/app/lib", true},
                    Containment{"/opt/app", "/opt/application", false},  // a name that only begins alike
                    Containment{"/opt/app", "/opt", false},
                    Containment{"/opt/app", "/elsewhere", false},
                    Containment{"/", "/anything", true}));

TEST(FolderBounds, RefusesOutsideTheInstallationAndInsideItsWorkingFolder) {
    const FolderBounds bounds("/opt/app", "/opt/app/my_tmp");
    // An empty optional means the folder may be written to. The first argument is the name shown
    // in the text, the second is where it really leads.
    EXPECT_FALSE(bounds.refusal("app/lib", "/opt/app/lib64"));
    EXPECT_EQ(bounds.refusal("app/lib", "/srv/lib"),
              "app/lib leads to /srv/lib, outside the installation: nothing is copied into it");
    EXPECT_NE(bounds.refusal("app/lib", "/opt/app/my_tmp/lib"), std::nullopt);
    // "my_tmpx" shares its first letters with the working folder but is a different component, so
    // it stays allowed.
    EXPECT_FALSE(bounds.refusal("app/my_tmpx", "/opt/app/my_tmpx"));
}
