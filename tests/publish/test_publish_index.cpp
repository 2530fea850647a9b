// scripts/publish writes each archive's index beside it and names it in the manifest.

#include "tree_listing.h"
#include "updater/record/json_docs.h"

#include "archive/archive_index_check.h"

#include "support/file_tree.h"
#include "support/process.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Text that deflates, bytes that zip stores, an empty file and nested folders.
fs::path make_product(const fs::path& root) {
    const fs::path product = root / "product";
    fs::create_directories(product / "bin");
    fs::create_directories(product / "data" / "nested");
    write_file(product / "bin" / "tool", "#!/bin/sh\necho tool\n");
    write_file(product / "readme.txt", compressible_text(400));
    write_file(product / "data" / "random.bin", random_bytes(30'000));
    write_file(product / "data" / "nested" / "empty", "");
    return product;
}

// Runs the script to its end with `folder` as working directory and hands back status and output
// unchecked, so each test judges success or refusal itself. `env` lets a test point the script at
// another index writer.
ProcessResult publish(const std::vector<std::string>& arguments, const fs::path& folder,
                      const Process::EnvChanges& env = {}) {
    std::vector<std::string> argv = {PUBLISH_SCRIPT};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv, folder, env);
}

TEST(PublishIndex, TheIndexBesideTheArchiveRebuildsItAndTheManifestNamesIt) {
    // The second name has a dot before its extension: the index must append to the whole name,
    // giving app-1.2.zip.index, not replace what follows a dot.
    for (const std::string archive : {"update.zip", "app-1.2.zip"}) {
        SCOPED_TRACE(archive);
        // A new root for each name, so nothing the first publication wrote can satisfy the checks
        // of the second.
        const TempDir root;
        const fs::path product = make_product(root.path());
        const fs::path out = root / "out";

        const ProcessResult published = publish(
            {"--version", "4", "--archive", archive, "--out", out.string(), product.string()},
            root.path());
        // Fatal, since the checks below read files that exist only after a successful run.
        ASSERT_EQ(published.status, 0) << published.err;

        const Json manifest = read_manifest((out / "update_info.inf").string());
        // The member maps archive to index, as in {"update.zip": "update.zip.index"}, so a reader
        // looks the index up by the archive's name.
        EXPECT_EQ(manifest["index"], Json::object({{archive, archive + ".index"}}));
        EXPECT_EQ(manifest["files"], Json::array({archive})) << "the index is not installed";
        EXPECT_TRUE(fs::is_regular_file(out / (archive + ".index")));
        expect_index_describes(out / archive, out / (archive + ".index"));
        // Four files and three folders, each a member.
        EXPECT_NE(published.out.find("\n  " + archive + ".index  (7 members, " +
                                     std::to_string(fs::file_size(out / (archive + ".index"))) +
                                     " bytes, "),
                  std::string::npos)
            << published.out;
    }
}

// 500 empty files: an index of some 95 KB, all headers, for an archive of some 70 KB, which
// programs download whole rather than read an index larger than half of it.
TEST(PublishIndex, AnArchiveTooLargeForAnIndexIsPublishedWithoutOneWithAWarning) {
    const TempDir root;
    const fs::path product = root / "product";
    fs::create_directories(product / "data");
    // Counting from 1000 gives f1000 to f1499, names of equal length, so every file adds the same
    // amount to the archive and to its index.
    for (int i = 0; i < 500; ++i) {
        write_file(product / "data" / ("f" + std::to_string(1000 + i)), "");
    }
    const fs::path out = root / "out";

    // Without --archive the script falls back to update.zip, the name expected below.
    const ProcessResult published =
        publish({"--version", "4", "--out", out.string(), product.string()}, root.path());
    // Doing without an index is a warning, not a failure: the archive still goes out and the
    // status stays 0.
    ASSERT_EQ(published.status, 0) << published.err;
    // The start and the end of stderr are both pinned, leaving only the sizes between them open,
    // as these depend on how the archive was packed.
    EXPECT_TRUE(published.err.starts_with(
        "publish: warning: update.zip is published without an index: its index would be "))
        << published.err;
    EXPECT_TRUE(published.err.ends_with(" bytes; every program downloads it whole\n"))
        << published.err;
    // The whole set is compared, so an index written and then rejected must not stay in the
    // folder.
    EXPECT_EQ(names_in(out), (std::set<std::string>{"update.zip", "update_info.inf"}));
    const Json manifest = read_manifest((out / "update_info.inf").string());
    // The member has to be absent altogether, not present and empty.
    EXPECT_FALSE(manifest.contains("index")) << manifest.dump();
    EXPECT_EQ(manifest["files"], Json::array({"update.zip"}));
    // This line counts files alone: the data folder isn't among the 500, while the index line in
    // the test above counts folders as members too.
    EXPECT_NE(published.out.find("\n  update.zip  (500 files, sha256 "), std::string::npos)
        << published.out;
    EXPECT_EQ(published.out.find(".index"), std::string::npos) << published.out;
}

TEST(PublishIndex, WithoutAWorkingIndexWriterNothingIsPublished) {
    struct Case {
        const char* name;
        std::string tool;  // relative to the root folder
        std::string message;
    };
    // Each tool is a path below the root. Nothing creates build/update-index there, which makes
    // the first case the missing writer; the other two name the shell scripts written in the loop.
    const Case cases[] = {
        {"no index writer", "build/update-index",
         "needs the index writer '{root}/build/update-index'; build it with\n  cmake -S "},
        {"an index writer that fails", "failing-tool",
         "'{root}/failing-tool' could not write the index of update.zip; nothing was published"},
        // Too large for an index, it says, yet it wrote one: nothing says which to believe.
        {"an index writer that refuses an index but leaves one", "refusing-tool",
         "'{root}/refusing-tool' could not write the index of update.zip; nothing was published"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir root;
        const fs::path product = make_product(root.path());
        write_file(root / "failing-tool", "#!/bin/sh\necho 'half an index' > \"$2\"\nexit 1\n");
        write_file(root / "refusing-tool", "#!/bin/sh\necho 'an index' > \"$2\"\nexit 3\n");
        for (const char* tool : {"failing-tool", "refusing-tool"}) {
            // The script runs the tool as a program, so without the execute bit these cases would
            // fail for another reason than the one they test.
            fs::permissions(root / tool, fs::perms(0755));
        }
        // Taken after the product and tools are in place and before the script runs, so any
        // difference afterwards is the script's doing. `out` doesn't exist yet and must not
        // appear.
        const std::vector<std::string> before = tree_listing(root.path());

        const ProcessResult refused =
            publish({"--version", "4", "--out", (root / "out").string(), product.string()},
                    root.path(), {{"UPDATER_INDEX_TOOL", (root / c.tool).string()}});
        EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
        std::string message = c.message;
        // 6 is the length of "{root}". Every message must hold the placeholder once: without it,
        // find gives npos and replace throws, and a second one would stay unreplaced.
        message.replace(message.find("{root}"), 6, root.str());
        EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
        EXPECT_EQ(tree_listing(root.path()), before) << "the failure left something behind";
    }
}

}  // namespace
