#include "range_plan.h"

#include <algorithm>
#include <numeric>

namespace {

std::vector<ByteRange> join_close(const std::vector<ByteRange>& missing, std::uint64_t join_gap) {
    std::vector<ByteRange> joined;
    for (const ByteRange& range : missing) {
        if (!joined.empty() && range.first - joined.back().end < join_gap) {
            joined.back().end = range.end;
        } else {
            joined.push_back(range);
        }
    }
    return joined;
}

// Joining two neighbours leaves every other gap as it was, so joining the smallest gap again
// and again until `count` ranges remain joins exactly the smallest gaps (the earlier of two
// equal ones first). Sorting them once keeps a plan of many ranges quick.
std::vector<bool> gaps_to_join(const std::vector<ByteRange>& ranges, std::size_t count) {
    const std::size_t gaps = ranges.size() - 1;
    auto gap_after = [&](std::size_t at) { return ranges[at + 1].first - ranges[at].end; };
    std::vector<std::size_t> order(gaps);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return gap_after(a) != gap_after(b) ? gap_after(a) < gap_after(b) : a < b;
    });
    std::vector<bool> join(gaps, false);
    for (std::size_t at = 0; at < ranges.size() - count; ++at) {
        join[order[at]] = true;
    }
    return join;
}

std::vector<ByteRange> join_smallest_gaps(const std::vector<ByteRange>& ranges,
                                          std::size_t count) {
    const std::vector<bool> join = gaps_to_join(ranges, count);
    std::vector<ByteRange> joined{ranges.front()};
    for (std::size_t at = 1; at < ranges.size(); ++at) {
        if (join[at - 1]) {
            joined.back().end = ranges[at].end;
        } else {
            joined.push_back(ranges[at]);
        }
    }
    return joined;
}

}  // namespace

std::vector<ByteRange> plan_range_requests(std::vector<ByteRange> missing,
                                           std::uint64_t join_gap, std::size_t max_requests) {
    std::vector<ByteRange> requests = join_close(missing, join_gap);
    // One request at least: the bytes are needed whatever the limit says.
    const std::size_t most = std::max<std::size_t>(max_requests, 1);
    if (requests.size() <= most) {
        return requests;
    }
    return join_smallest_gaps(requests, most);
}
