#include "updater/delta/ranges_ahead.h"

#include "support/temp_dir.h"
#include "updater/files/atomic_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::vector<ByteRange> three_requests = {{100, 200}, {300, 450}, {900, 1000}};

// Serves the byte at each offset as the offset's last digit, and keeps what it was asked.
struct CountingServer {
    std::atomic<std::size_t> taken = 0;
    std::vector<std::size_t> taken_when_asked;  // only its thread touches it until the join
    RangeFetch fetch = [this](AtomicFile& file, std::uint64_t end) {
        taken_when_asked.push_back(taken);
        while (file.size() < end) {
            file.write(std::string(1, static_cast<char>('0' + file.size() % 10)));
        }
    };
};

TEST(RangesAhead, HandsOverEachRangeAtItsOffsets) {
    TempDir dir;
    CountingServer server;
    RangesAhead ranges(three_requests, server.fetch, (dir / "update.zip").string());
    for (std::size_t at = 0; at < three_requests.size(); ++at) {
        const std::unique_ptr<AtomicFile> file = ranges.take(at);
        EXPECT_EQ(file->first_byte(), three_requests[at].first);
        EXPECT_EQ(file->size(), three_requests[at].end);
        const std::string bytes = read_file(file->temp_path());
        ASSERT_EQ(bytes.size(), three_requests[at].end - three_requests[at].first);
        EXPECT_EQ(bytes[0], static_cast<char>('0' + three_requests[at].first % 10));
    }
}

// With no room ahead, a range is asked for only once the one before it was taken: the disk
// never holds more than the bound beside the archive.
TEST(RangesAhead, KeepsWithinItsBound) {
    TempDir dir;
    CountingServer server;
    {
        RangesAhead ranges(three_requests, server.fetch, (dir / "update.zip").string(), 0);
        for (std::size_t at = 0; at < three_requests.size(); ++at) {
            ++server.taken;  // counted before it is taken: the next request may start at once
            ranges.take(at);
        }
    }
    ASSERT_EQ(server.taken_when_asked.size(), three_requests.size());
    for (std::size_t at = 1; at < three_requests.size(); ++at) {
        EXPECT_GE(server.taken_when_asked[at], at) << "request " << at << " did not wait";
    }
}

// The failure reaches whoever takes the range that failed, after the ranges before it; no
// request follows it, and nothing fetched is left on the disk.
TEST(RangesAhead, AFailureReachesTheTakerOfItsRange) {
    TempDir dir;
    int asked = 0;
    const RangeFetch fetch = [&](AtomicFile& file, std::uint64_t end) {
        if (++asked == 2) {
            throw std::runtime_error("the server went away");
        }
        file.write(std::string(end - file.size(), 'x'));
    };
    {
        RangesAhead ranges(three_requests, fetch, (dir / "update.zip").string());
        EXPECT_NO_THROW(ranges.take(0));
        EXPECT_THROW(ranges.take(1), std::runtime_error);
    }
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A fetch that stops short would shift the rest of the archive.
TEST(RangesAhead, ARangeCutShortIsRefused) {
    TempDir dir;
    const RangeFetch fetch = [](AtomicFile& file, std::uint64_t end) {
        file.write(std::string(end - file.size() - 1, 'x'));
    };
    RangesAhead ranges(three_requests, fetch, (dir / "update.zip").string());
    EXPECT_THROW(ranges.take(0), RebuildAbandoned);
}

}  // namespace
