/*
 * Sets up and runs a rebuild of an archive in a temporary folder. A Rebuild writes the new
 * archive's index when it is constructed, place() puts old archives and partials beside it, and
 * run() then rebuilds update.zip from them, with a fake server for the bytes that are missing.
 * What comes back holds the report, the file's bytes, the bytes the observer saw and the ranges
 * asked for.
 */
#pragma once

#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "updater/delta/archive_rebuild.h"
#include "updater/files/atomic_file.h"
#include "support/recording_observer.h"
#include "updater/net/download_observer.h"
#include "zip_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Rebuilt {
    RebuildReport report;
    std::string bytes;
    std::string observed;
    std::vector<ByteRange> fetched;  // the requests the server answered
};

// A fresh folder with the new archive's index; the fake server serves the new archive's
// bytes.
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
            // The file's size is where the missing range begins, so it is noted before write()
            // moves it.
            rebuilt.fetched.push_back({file.size(), end});
            const std::string_view range =
                std::string_view(new_archive_).substr(file.size(), end - file.size());
            file.write(range);
        };
        // A `fetch` given by the caller takes the server's place, and `fetched` then stays empty.
        rebuilt.report = rebuild_archive(layout_.index, (dir_ / "update.zip.index").string(),
                                         sources, out, fetch.value_or(serve), &observer);
        // The file is read back below under its final name, so it has to be committed first.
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
inline std::string random_slice(std::size_t slice, std::size_t size) {
    static const std::string bytes = random_bytes(8'000'000);
    // The start wraps so that the slice fits; `size` must be below 8,000,000. Slices 1 and 2 of
    // 150,000 bytes start at 100,000 and 200,000: they share bytes, but at different positions.
    return bytes.substr(slice * 100'000 % (bytes.size() - size), size);
}

inline ZipMemberSpec stored_member(std::string name, std::string content) {
    ZipMemberSpec member = zip_member(std::move(name), std::move(content));
    member.stored = true;
    return member;
}

// Some members of each kind: deflated, stored, empty, a folder.
inline const std::vector<ZipMemberSpec> version_1 = {
    zip_member("readme.txt", compressible_text(2000)),
    stored_member("bin/tool", random_slice(1, 150'000)),
    zip_member("lib/data.txt", compressible_text(3000) + "the data's end\n"),
    zip_member("empty.txt", ""),
    zip_member("lib/", ""),
    stored_member("lib/blob", random_slice(3, 90'000)),
};

// `members` with the named one's content replaced.
inline std::vector<ZipMemberSpec> changed(std::vector<ZipMemberSpec> members,
                                          const std::string& name, const std::string& content) {
    // A name that no member has changes nothing, silently.
    for (ZipMemberSpec& member : members) {
        if (member.name == name) {
            member.content = content;
        }
    }
    return members;
}
