#include "updater/delta/archive_rebuild.h"

#include "byte_range_print.h"
#include "support/case_name.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "updater/files/atomic_file.h"
#include "updater/net/download_observer.h"
#include "zip_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Sees what the rebuild and the fake server write, as a download's digest would.
class RecordingObserver : public DownloadObserver {
public:
    void appended(std::string_view bytes) override { seen.append(bytes); }
    void restarted() override { ++restarts; }

    std::string seen;
    int restarts = 0;
};

struct Rebuilt {
    RebuildReport report;
    std::string bytes;
    std::string observed;
    std::vector<ByteRange> fetched;  // the requests the server answered
};

// A fresh folder with the new archive's index; the fake server serves the new archive's
// bytes and tells the observer of them, as the real fetch does.
class Rebuild {
public:
    explicit Rebuild(const std::string& new_archive)
        : new_archive_(new_archive), layout_(zip_layout(new_archive)) {
        write_index_file(dir_ / "update.zip.index", layout_);
    }

    const TempDir& dir() const { return dir_; }
    const ZipLayout& layout() const { return layout_; }

    std::string place(const std::string& name, const std::string& bytes) const {
        write_file(dir_ / name, bytes);
        return (dir_ / name).string();
    }

    Rebuilt run(const RebuildSources& sources, std::optional<RangeFetch> fetch = std::nullopt) {
        Rebuilt rebuilt;
        RecordingObserver observer;
        AtomicFile out((dir_ / "update.zip").string());
        RangeFetch serve = [&](AtomicFile& file, std::uint64_t end) {
            rebuilt.fetched.push_back({file.size(), end});
            const std::string_view range =
                std::string_view(new_archive_).substr(file.size(), end - file.size());
            file.write(range);
            observer.appended(range);
        };
        rebuilt.report = rebuild_archive(layout_.index, (dir_ / "update.zip.index").string(),
                                         sources, out, fetch.value_or(serve), &observer);
        out.commit();
        EXPECT_EQ(observer.restarts, 0);
        rebuilt.bytes = read_file(dir_ / "update.zip");
        rebuilt.observed = std::move(observer.seen);
        return rebuilt;
    }

private:
    TempDir dir_;
    std::string new_archive_;
    ZipLayout layout_;
};

// Contents that differ from each other everywhere: slices of one stream of random bytes.
std::string random_slice(std::size_t slice, std::size_t size) {
    static const std::string bytes = random_bytes(8'000'000);
    return bytes.substr(slice * 100'000 % (bytes.size() - size), size);
}

ZipMemberSpec stored_member(std::string name, std::string content) {
    ZipMemberSpec member = zip_member(std::move(name), std::move(content));
    member.stored = true;
    return member;
}

const std::vector<ZipMemberSpec> version_1 = {
    zip_member("readme.txt", compressible_text(2000)),
    stored_member("bin/tool", random_slice(1, 150'000)),
    zip_member("lib/data.txt", compressible_text(3000) + "the data's end\n"),
    zip_member("empty.txt", ""),
    zip_member("lib/", ""),
    stored_member("lib/blob", random_slice(3, 90'000)),
};

std::vector<ZipMemberSpec> changed(std::vector<ZipMemberSpec> members, const std::string& name,
                                   const std::string& content) {
    for (ZipMemberSpec& member : members) {
        if (member.name == name) {
            member.content = content;
        }
    }
    return members;
}

enum class OldCopy { none, intact, damaged, not_a_zip };
enum class Partial { none, of_new_archive, of_old_archive };

struct RebuildCase {
    std::string name;
    std::vector<ZipMemberSpec> old_members;
    std::vector<ZipMemberSpec> new_members;
    OldCopy old_copy;
    Partial partial;
    // The members whose data the server sends, each in a request of its own.
    std::vector<std::string> fetched_members;
    // Listed before the old copy among the old archives: a file that is not a ZIP archive.
    bool junk_archive_first = false;
    friend std::ostream& operator<<(std::ostream& out, const RebuildCase& row) {
        return out << row.name;
    }
};

// The old copy with one byte of this member's data changed.
const std::string damaged_member = "lib/data.txt";

std::string damage(std::string archive) {
    const ZipLayout layout = zip_layout(archive);
    const ByteRange data = layout.data_of(damaged_member);
    archive[data.first + (data.end - data.first) / 2] ^= 0x20;
    return archive;
}

std::vector<ZipMemberSpec> reordered_and_renamed(std::vector<ZipMemberSpec> members) {
    std::reverse(members.begin(), members.end());
    members[0].name = "lib/blob.renamed";
    return members;
}

std::vector<ZipMemberSpec> with_more_text(std::vector<ZipMemberSpec> members) {
    members.push_back(zip_member("changelog.txt", compressible_text(500)));
    return members;
}

const std::vector<RebuildCase> rebuild_cases = {
    {"AllMembersReusable", version_1, version_1, OldCopy::intact, Partial::none, {}},
    {"OneMemberChanged", version_1, changed(version_1, "bin/tool", random_slice(2, 150'000)),
     OldCopy::intact, Partial::none, {"bin/tool"}},
    {"AMemberAdded", version_1, with_more_text(version_1), OldCopy::intact, Partial::none,
     {"changelog.txt"}},
    {"MembersReorderedAndRenamed", version_1, reordered_and_renamed(version_1),
     OldCopy::intact, Partial::none, {}},
    {"DamagedMemberIsFetched", version_1, version_1, OldCopy::damaged, Partial::none,
     {damaged_member}},
    {"AJunkArchiveIsSkipped", version_1, version_1, OldCopy::intact, Partial::none, {}, true},
    {"PartialOfTheNewArchive", version_1, version_1, OldCopy::none, Partial::of_new_archive,
     {"lib/blob"}},
    {"PartialOfAnotherArchiveOffersNothing", version_1,
     changed(version_1, "readme.txt", compressible_text(2100)), OldCopy::intact,
     Partial::of_old_archive, {"readme.txt"}},
};

class ArchiveRebuild : public testing::TestWithParam<RebuildCase> {};

RebuildSources sources_for(const RebuildCase& row, Rebuild& rebuild,
                           const std::string& old_archive, const std::string& new_archive) {
    RebuildSources sources;
    if (row.junk_archive_first) {
        sources.old_archives.push_back(rebuild.place("junk.zip", "not an archive at all"));
    }
    if (row.old_copy == OldCopy::intact) {
        sources.old_archives.push_back(rebuild.place("old.zip", old_archive));
    } else if (row.old_copy == OldCopy::damaged) {
        sources.old_archives.push_back(rebuild.place("old.zip", damage(old_archive)));
    }
    // Cut inside the last member's data: the members before it lie wholly in the partial.
    const std::string& whole = row.partial == Partial::of_new_archive ? new_archive : old_archive;
    const std::size_t cut = zip_layout(whole).index.members.back().offset + 10;
    if (row.partial != Partial::none) {
        sources.partials.push_back(rebuild.place("update.zip.part", whole.substr(0, cut)));
    }
    return sources;
}

TEST_P(ArchiveRebuild, WritesTheNewArchiveFetchingOnlyWhatIsMissing) {
    const RebuildCase& row = GetParam();
    const std::string old_archive = zip_bytes(row.old_members);
    const std::string new_archive = zip_bytes(row.new_members);
    Rebuild rebuild(new_archive);
    const RebuildSources sources = sources_for(row, rebuild, old_archive, new_archive);

    const Rebuilt rebuilt = rebuild.run(sources);

    EXPECT_TRUE(rebuilt.bytes == new_archive) << "the rebuilt archive differs";
    EXPECT_TRUE(rebuilt.observed == new_archive) << "the observer saw other bytes";
    std::vector<ByteRange> expected_requests;
    std::uint64_t expected_fetched = 0;
    for (const std::string& name : row.fetched_members) {
        expected_requests.push_back(rebuild.layout().data_of(name));
        expected_fetched += expected_requests.back().end - expected_requests.back().first;
    }
    EXPECT_EQ(rebuilt.fetched, expected_requests);
    const RebuildReport& report = rebuilt.report;
    EXPECT_EQ(report.requests, expected_requests.size());
    EXPECT_EQ(report.fetched, expected_fetched);
    EXPECT_EQ(report.literal, rebuild.layout().index.literal_size);
    EXPECT_EQ(report.reused + report.fetched + report.literal, new_archive.size());
    EXPECT_EQ(report.skipped.size(), row.junk_archive_first ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ArchiveRebuild, testing::ValuesIn(rebuild_cases), CaseName());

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

// Every other member changed, each far from the next: more ranges than requests allowed.
TEST(ArchiveRebuildRequests, ManyScatteredChangesMakeAtMostTheLimit) {
    std::vector<ZipMemberSpec> version_a;
    std::vector<ZipMemberSpec> version_b;
    const std::size_t changes = max_range_requests + 6;
    for (std::size_t at = 0; at < changes; ++at) {
        const std::string kept = random_slice(at, 70'000);
        const std::string number = std::to_string(at);
        version_a.push_back(stored_member("kept/" + number, kept));
        version_b.push_back(stored_member("kept/" + number, kept));
        version_a.push_back(zip_member("changed/" + number, "old " + kept.substr(0, 99)));
        version_b.push_back(zip_member("changed/" + number, "new " + kept.substr(9, 99)));
    }
    const std::string new_archive = zip_bytes(version_b);
    Rebuild rebuild(new_archive);
    RebuildSources sources;
    sources.old_archives.push_back(rebuild.place("old.zip", zip_bytes(version_a)));

    const Rebuilt rebuilt = rebuild.run(sources);

    EXPECT_TRUE(rebuilt.bytes == new_archive) << "the rebuilt archive differs";
    EXPECT_TRUE(rebuilt.observed == new_archive) << "the observer saw other bytes";
    EXPECT_EQ(rebuilt.fetched.size(), max_range_requests);
    EXPECT_EQ(rebuilt.report.requests, max_range_requests);
}

}  // namespace
