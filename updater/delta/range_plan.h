#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A span of the archive, [first, end).
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    bool operator==(const ByteRange&) const = default;
};

// Ranges closer than this are fetched as one: a request costs more than the bytes between.
inline constexpr std::uint64_t range_join_gap = 64 * 1024;
// The most requests one archive's rebuild makes, whatever the index says.
inline constexpr std::size_t max_range_requests = 64;

// The requests that fetch every byte of `missing` (ordered, disjoint): ranges less than
// `join_gap` apart are joined, then the two with the smallest gap between them, again and
// again, until at most `max_requests` remain.
std::vector<ByteRange> plan_range_requests(std::vector<ByteRange> missing,
                                           std::uint64_t join_gap = range_join_gap,
                                           std::size_t max_requests = max_range_requests);
