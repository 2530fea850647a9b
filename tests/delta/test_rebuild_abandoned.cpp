#include "updater/delta/archive_rebuild.h"

#include "rebuild_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// An installed copy that is not a ZIP archive offers nothing: the caller is told why before
// anything is written or fetched, and downloads the whole archive instead.
TEST(ArchiveRebuildAbandoned, WhenTheOldCopyIsNotAZipArchive) {
    Rebuild rebuild(zip_bytes(version_1));
    RebuildSources sources;
    sources.old_archives.push_back(rebuild.place("old.zip", "PK but not an archive"));
    AtomicFile out((rebuild.dir() / "update.zip").string());
    bool fetched = false;
    try {
        rebuild_archive(rebuild.layout().index, (rebuild.dir() / "update.zip.index").string(),
                        sources, out, [&](AtomicFile&, std::uint64_t) { fetched = true; },
                        nullptr);
        FAIL() << "the rebuild went on";
    } catch (const RebuildAbandoned& error) {
        EXPECT_STREQ(error.what(), "nothing in the installed copy can be reused");
        ASSERT_EQ(error.skipped().size(), 1u);
        EXPECT_EQ(error.skipped()[0].path, sources.old_archives[0]);
        EXPECT_FALSE(error.skipped()[0].reason.empty());
    }
    EXPECT_FALSE(fetched);
    EXPECT_EQ(out.size(), 0u);
}

class ServerGone : public std::runtime_error {
public:
    ServerGone() : std::runtime_error("the server went away") {}
};

TEST(ArchiveRebuildAbandoned, AFailedFetchComesThrough) {
    const std::vector<ZipMemberSpec> version_2 =
        changed(version_1, "bin/tool", random_slice(2, 150'000));
    Rebuild rebuild(zip_bytes(version_2));
    RebuildSources sources;
    sources.old_archives.push_back(rebuild.place("old.zip", zip_bytes(version_1)));
    EXPECT_THROW(rebuild.run(sources, [](AtomicFile&, std::uint64_t) { throw ServerGone(); }),
                 ServerGone);
}

// A fetch that stops short would leave the archive shifted from there on.
TEST(ArchiveRebuildAbandoned, AFetchThatStopsShort) {
    const std::vector<ZipMemberSpec> version_2 =
        changed(version_1, "bin/tool", random_slice(2, 150'000));
    Rebuild rebuild(zip_bytes(version_2));
    RebuildSources sources;
    sources.old_archives.push_back(rebuild.place("old.zip", zip_bytes(version_1)));
    EXPECT_THROW(rebuild.run(sources, [](AtomicFile& file, std::uint64_t end) {
        file.write(std::string(end - file.size() - 1, 'x'));
    }),
                 RebuildAbandoned);
}

// An index file cut short loses its last literal bytes: found before any byte is written.
TEST(ArchiveRebuildAbandoned, WhenTheIndexFileEndsEarly) {
    Rebuild rebuild(zip_bytes(version_1));
    const std::string index_path = (rebuild.dir() / "update.zip.index").string();
    const std::string index_bytes = read_file(index_path);
    write_file(index_path, index_bytes.substr(0, index_bytes.size() - 1));
    RebuildSources sources;
    sources.old_archives.push_back(rebuild.place("old.zip", zip_bytes(version_1)));
    AtomicFile out((rebuild.dir() / "update.zip").string());
    EXPECT_THROW(rebuild_archive(rebuild.layout().index, index_path, sources, out,
                                 [](AtomicFile&, std::uint64_t) {}, nullptr),
                 RebuildAbandoned);
    EXPECT_EQ(out.size(), 0u);
}

}  // namespace
