/*
 * Rebuilds a new archive from old copies, cut-short downloads and a fake server, and checks the
 * result byte for byte together with what was requested. Each RebuildCase row names the members
 * that must come from the server and from the partial; sources_for() lays out the row's files, and
 * the test turns the names into byte ranges. The tests after the table cover the limit on
 * requests, fetching beside writing, and members taken on the directory's listing without a check.
 */
#include "updater/delta/archive_rebuild.h"

#include "byte_range_print.h"
#include "rebuild_fixture.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

enum class OldCopy { none, intact, damaged };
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
    // The members whose data comes from the partial.
    std::vector<std::string> partial_members = {};
    friend std::ostream& operator<<(std::ostream& out, const RebuildCase& row) {
        return out << row.name;
    }
};

// The old copy with one byte of this member's data changed.
const std::string damaged_member = "lib/data.txt";

std::string damage(std::string archive, const std::string& member = damaged_member) {
    const ZipLayout layout = zip_layout(archive);
    const ByteRange data = layout.data_of(member);
    // One bit of the middle byte changes: data at [100, 150) is hit at 125. The length stays, so
    // the layout does too. The member needs data: for an empty one this would hit the byte after
    // it.
    archive[data.first + (data.end - data.first) / 2] ^= 0x20;
    return archive;
}

std::vector<ZipMemberSpec> reordered_and_renamed(std::vector<ZipMemberSpec> members) {
    // lib/blob is last in version_1, so after the reversal it is members[0], the one renamed. Its
    // content stays, and the table expects no request: a member is found by its data, not by its
    // name or place.
    std::reverse(members.begin(), members.end());
    members[0].name = "lib/blob.renamed";
    return members;
}

std::vector<ZipMemberSpec> with_more_text(std::vector<ZipMemberSpec> members) {
    members.push_back(zip_member("changelog.txt", compressible_text(500)));
    return members;
}

// In the row with a partial and an old copy, both hold readme.txt, yet just bin/tool counts as
// coming from the partial: what the old copy has is taken from there. In PartialOfTheNewArchive
// there is no old copy, so the partial gives what lies before its cut, and lib/blob, cut through,
// is fetched.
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
     {"lib/blob"}, false, {"readme.txt", "bin/tool", "lib/data.txt", "empty.txt", "lib/"}},
    {"PartialAndOldCopyEachGiveSome", version_1,
     changed(version_1, "bin/tool", random_slice(2, 150'000)), OldCopy::intact,
     Partial::of_new_archive, {}, false, {"bin/tool"}},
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

    // Compared with == inside EXPECT_TRUE, so a failure prints the message and not hundreds of
    // kilobytes of binary.
    EXPECT_TRUE(rebuilt.bytes == new_archive) << "the rebuilt archive differs";
    EXPECT_TRUE(rebuilt.observed == new_archive) << "the observer saw other bytes";
    std::vector<ByteRange> expected_requests;
    std::uint64_t expected_fetched = 0;
    // One range for each name, in the row's order. The comparison below is in order too, so a row
    // with several names has to list them as they are requested.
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
    // A damaged member does not make its archive a skipped one; the rest of it is still reused.
    EXPECT_EQ(report.skipped.size(), row.junk_archive_first ? 1u : 0u);
    std::uint64_t from_partial = 0;
    for (const std::string& name : row.partial_members) {
        from_partial += rebuild.layout().data_of(name).end - rebuild.layout().data_of(name).first;
    }
    EXPECT_EQ(report.reused_from_partials, from_partial) << "what the log line names";
}

INSTANTIATE_TEST_SUITE_P(Table, ArchiveRebuild, testing::ValuesIn(rebuild_cases), CaseName());

// Every other member changed, each far from the next: more ranges than requests allowed.
TEST(ArchiveRebuildRequests, ManyScatteredChangesMakeAtMostTheLimit) {
    std::vector<ZipMemberSpec> version_a;
    std::vector<ZipMemberSpec> version_b;
    // Six more separate ranges than requests allowed, so some requests have to span the unchanged
    // data between two changes.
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
    // Exactly the limit, not fewer: a joined range fetches bytes the old copy has, so joining goes
    // no further than it must.
    EXPECT_EQ(rebuilt.fetched.size(), max_range_requests);
    EXPECT_EQ(rebuilt.report.requests, max_range_requests);
}

// Takes the first byte written only once the server has been asked for the last range: a
// rebuild that fetched each range only when its writing reached it would wait here in vain.
class WaitsForTheLastRange : public RecordingObserver {
public:
    void appended(std::string_view bytes) override {
        std::unique_lock lock(mutex_);
        // The predicate covers a flag set before the wait as well as a wake-up without cause. Once
        // the flag is set, later calls pass at once; after 20 seconds without it the call goes on,
        // so the test reports a failure instead of hanging.
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return last_asked_; })) {
            waited_in_vain_ = true;
        }
        RecordingObserver::appended(bytes);
    }
    void last_range_asked() {
        {
            // Set under the mutex, or a waiter that has just tested the flag could miss the
            // notification. The block ends before notify_all() so that the woken thread does not
            // find the mutex still held.
            const std::lock_guard lock(mutex_);
            last_asked_ = true;
        }
        changed_.notify_all();
    }
    // Takes no lock, so it is for use after rebuild_archive has returned.
    bool waited_in_vain() const { return waited_in_vain_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool last_asked_ = false;
    bool waited_in_vain_ = false;
};

TEST(ArchiveRebuildRequests, RangesAreFetchedWhileTheRestIsWritten) {
    std::vector<ZipMemberSpec> version_2 =
        changed(version_1, "readme.txt", compressible_text(2100));
    // The second change is in the last member, far from the first: the two stay separate ranges,
    // and the first bytes are due long before the last range.
    version_2 = changed(version_2, "lib/blob", random_slice(4, 90'000));
    const std::string new_archive = zip_bytes(version_2);
    Rebuild rebuild(new_archive);
    RebuildSources sources;
    sources.old_archives.push_back(rebuild.place("old.zip", zip_bytes(version_1)));
    const ByteRange last_range = rebuild.layout().data_of("lib/blob");
    WaitsForTheLastRange observer;
    const RangeFetch serve = [&](AtomicFile& file, std::uint64_t end) {
        // The last request is known by its end. The flag is set before the bytes are written,
        // since the observer waits for the request, not for the data.
        if (end == last_range.end) {
            observer.last_range_asked();
        }
        file.write(std::string_view(new_archive).substr(file.size(), end - file.size()));
    };
    AtomicFile out((rebuild.dir() / "update.zip").string());

    const RebuildReport report =
        rebuild_archive(rebuild.layout().index, (rebuild.dir() / "update.zip.index").string(),
                        sources, out, serve, &observer);

    EXPECT_FALSE(observer.waited_in_vain()) << "the last range was asked for only at its turn";
    EXPECT_EQ(report.requests, 2u);
    EXPECT_TRUE(observer.seen == new_archive) << "the observer saw other bytes";
}

// A member whose local header gives its name and extra field the largest lengths: its data
// would begin, and end, past the archive's end.
std::string data_out_of_reach(std::string archive, const std::string& member) {
    const std::uint64_t data = zip_layout(archive).data_of(member).first;
    // Searched backwards from the data, so the signature found is that of the member's own header
    // and not an earlier one.
    const std::size_t header = archive.rfind("PK\x03\x04", data);
    // Bytes 26 to 29 hold the two lengths, two bytes each. At 65,535 each the data would begin 30
    // + 131,070 = 131,100 bytes after the header, and bin/tool's 150,000 bytes would end at
    // 281,100. The central directory is unchanged, so its listing still describes the member as
    // before.
    archive.replace(header + 26, 4, "\xff\xff\xff\xff");
    return archive;
}

// Taken on their directory's listing, members are read once, as the archive is written: an
// intact old copy gives the same archive with the same requests; a damaged member is copied
// as it lies, for the caller's digest check to refuse, and one that cannot be read at all
// stops the rebuild. Partials are checked by SHA-256 all the same.
TEST(ArchiveRebuildByListing, LeavesDamageToTheDigestAndStillChecksPartials) {
    const std::vector<ZipMemberSpec> version_2 =
        changed(version_1, "readme.txt", compressible_text(2100));
    const std::string old_archive = zip_bytes(version_1);
    const std::string new_archive = zip_bytes(version_2);
    auto listed = [&](const std::string& old_copy) {
        // The Rebuild owns the folder that the paths in `sources` lead into, so the two are handed
        // back together.
        auto rebuild = std::make_unique<Rebuild>(new_archive);
        RebuildSources sources;
        sources.member_check = MemberCheck::listing;
        sources.old_archives.push_back(rebuild->place("old.zip", old_copy));
        // A download of version 1 cut short: its readme is not version 2's.
        sources.partials.push_back(rebuild->place("update.zip.part", old_archive.substr(0, 3000)));
        return std::pair(std::move(rebuild), sources);
    };

    auto [intact, intact_sources] = listed(old_archive);
    const Rebuilt from_intact = intact->run(intact_sources);
    EXPECT_TRUE(from_intact.bytes == new_archive) << "the rebuilt archive differs";
    EXPECT_EQ(from_intact.fetched,
              std::vector<ByteRange>{intact->layout().data_of("readme.txt")});
    EXPECT_TRUE(from_intact.report.unchecked);

    // One deflated member and one stored. The requests are the same as with the intact copy: the
    // damage is not noticed while rebuilding and shows only in the bytes.
    for (const std::string member : {"lib/data.txt", "bin/tool"}) {
        auto [damaged, damaged_sources] = listed(damage(old_archive, member));
        const Rebuilt from_damaged = damaged->run(damaged_sources);
        EXPECT_FALSE(from_damaged.bytes == new_archive) << member << " was checked on the way";
        EXPECT_EQ(from_damaged.fetched, from_intact.fetched) << member;
        EXPECT_TRUE(from_damaged.report.unchecked) << member;
    }

    auto [unreadable, unreadable_sources] = listed(data_out_of_reach(old_archive, "bin/tool"));
    // Unlike a flipped bit, data beyond the archive's end leaves nothing to copy, so the rebuild
    // throws instead of finishing with wrong bytes.
    EXPECT_THROW(unreadable->run(unreadable_sources), ReusedBytesUnreadable);
}

}  // namespace
