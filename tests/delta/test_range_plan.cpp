/*
 * Checks how plan_range_requests turns missing ranges into requests. The table rows pin down two
 * stages: gaps below join_gap are closed first, then the smallest remaining gaps, until
 * max_requests is met. A separate test runs the default limits and walks both sorted lists side by
 * side to show that no range is lost.
 */
#include "updater/delta/range_plan.h"

#include "byte_range_print.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct PlanCase {
    std::string name;
    std::vector<ByteRange> missing;
    std::uint64_t join_gap;
    std::size_t max_requests;
    std::vector<ByteRange> requests;
    friend std::ostream& operator<<(std::ostream& out, const PlanCase& row) {
        return out << row.name;
    }
};

// Ranges are half-open, so a gap is the next start minus the previous end, and it must be strictly
// below join_gap to close: with 50, the gaps 50 - 10 = 40 and 109 - 60 = 49 close, while 60 - 10 =
// 50 stays. In JoiningGoesOnUntilTheLimit the gaps are 99, 49, 249 and 19, and a limit of 2 closes
// 19, 49 and 99.
const std::vector<PlanCase> plan_cases = {
    {"NothingMissing", {}, 100, 4, {}},
    {"OneRange", {{10, 20}}, 100, 4, {{10, 20}}},
    {"CloseRangesJoin", {{0, 10}, {50, 60}, {109, 120}}, 50, 4, {{0, 120}}},
    {"AGapOfJoinGapStaysApart", {{0, 10}, {60, 70}}, 50, 4, {{0, 10}, {60, 70}}},
    {"TouchingRangesJoin", {{0, 10}, {10, 20}}, 1, 4, {{0, 20}}},
    {"NoJoinGapKeepsTouchingApart", {{0, 10}, {10, 20}}, 0, 4, {{0, 10}, {10, 20}}},
    {"AtTheLimitNothingJoins", {{0, 1}, {100, 101}, {200, 201}}, 10, 3,
     {{0, 1}, {100, 101}, {200, 201}}},
    {"OverTheLimitTheSmallestGapJoins",
     {{0, 1}, {100, 101}, {150, 151}, {400, 401}}, 10, 3, {{0, 1}, {100, 151}, {400, 401}}},
    {"JoiningGoesOnUntilTheLimit",
     {{0, 1}, {100, 101}, {150, 151}, {400, 401}, {420, 421}}, 10, 2,
     {{0, 151}, {400, 421}}},
    {"OfEqualGapsTheEarlierJoins", {{0, 1}, {11, 12}, {22, 23}}, 5, 2, {{0, 12}, {22, 23}}},
    {"GapsLeftByJoiningCloseRangesCount",
     {{0, 1}, {3, 4}, {1000, 1001}, {1500, 1501}}, 5, 2, {{0, 4}, {1000, 1501}}},
    {"ALimitOfOneFetchesEverything", {{5, 6}, {500, 600}, {9000, 9001}}, 1, 1, {{5, 9001}}},
    {"ALimitOfNoneStillFetchesEverything", {{5, 6}, {9000, 9001}}, 1, 0, {{5, 9001}}},
};

class RangePlan : public testing::TestWithParam<PlanCase> {};

TEST_P(RangePlan, JoinsCloseRangesThenTheSmallestGaps) {
    const PlanCase& row = GetParam();
    EXPECT_EQ(plan_range_requests(row.missing, row.join_gap, row.max_requests), row.requests);
}

INSTANTIATE_TEST_SUITE_P(Table, RangePlan, testing::ValuesIn(plan_cases), CaseName());

// The cap holds for the default limits too: a thousand ranges far apart make 64 requests
// that still cover every one of them.
TEST(RangePlanDefaults, ManyScatteredRangesMakeAtMostTheLimit) {
    std::vector<ByteRange> missing;
    for (std::uint64_t at = 0; at < 1000; ++at) {
        // The squared term makes each gap two bytes wider than the one before, so no two gaps tie.
        missing.push_back({at * 1'000'000 + at * at, at * 1'000'000 + at * at + 10});
    }
    const std::vector<ByteRange> requests = plan_range_requests(missing);
    ASSERT_EQ(requests.size(), max_range_requests);
    std::size_t next = 0;
    for (const ByteRange& range : missing) {
        // A request that ends at range.first holds none of the range, since the end is exclusive.
        while (next < requests.size() && requests[next].end <= range.first) {
            ++next;
        }
        ASSERT_LT(next, requests.size());
        EXPECT_LE(requests[next].first, range.first);
        EXPECT_GE(requests[next].end, range.end);
    }
}

}  // namespace
