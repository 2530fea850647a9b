/*
 * Checks a queue into which threads push lines and from which a consumer takes them as one string,
 * each line ended by a newline. The result of push says whether the consumer has to be woken: true
 * for the first line in an empty queue, false while lines are still waiting. take_all empties the
 * queue, and take_lines takes whole lines up to a byte limit and says whether more are left. The
 * last two tests push from other threads and look for lost or reordered lines.
 */
#include "line_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

TEST(LineQueue, AsksForOneWakeUpUntilTheConsumerTakesTheLines) {
    LineQueue queue;
    EXPECT_TRUE(queue.push("first"));
    EXPECT_FALSE(queue.push("second"));
    EXPECT_EQ(queue.take_all(), "first\nsecond\n");
    EXPECT_EQ(queue.take_all(), "");
    // The queue is empty again, so this push has to ask for a new wake-up, or the line would lie
    // there with nobody told.
    EXPECT_TRUE(queue.push("third"));
}

// A line is passed on as it is: the empty one adds just its own newline, which is why the result
// ends in two.
TEST(LineQueue, KeepsLineEndsInsideALine) {
    LineQueue queue;
    queue.push("two\nlines");
    queue.push("");
    EXPECT_EQ(queue.take_all(), "two\nlines\n\n");
}

struct SliceCase {
    std::string test_name;
    std::vector<std::string> pushed;
    // Line ends count too: "ab" takes 3 bytes, so 6 is just enough for "ab" and "cd".
    std::size_t max_bytes;
    std::string first_slice;
    bool more;
};

std::ostream& operator<<(std::ostream& out, const SliceCase& c) { return out << c.test_name; }

class LineQueueSlices : public testing::TestWithParam<SliceCase> {};

// Whatever the slice, the rest follows in order, and the queue asks for a wake-up again
// only once it is empty.
TEST_P(LineQueueSlices, TakesWholeLinesUpToTheLimitAndKeepsTheRestInOrder) {
    const SliceCase& c = GetParam();
    LineQueue queue;
    std::string all;
    for (const std::string& line : c.pushed) {
        queue.push(line);
        all += line + "\n";
    }

    const LineQueue::Taken taken = queue.take_lines(c.max_bytes);

    EXPECT_EQ(taken.lines, c.first_slice);
    EXPECT_EQ(taken.more, c.more);
    // While lines are left the consumer still has its wake-up to act on, so the push asks for
    // another only when the slice emptied the queue.
    EXPECT_EQ(queue.push("next"), !c.more);
    // Slice and rest joined must equal everything pushed, which shows that the cut neither lost
    // nor repeated a line.
    EXPECT_EQ(taken.lines + queue.take_all(), all + "next\n");
}

// With a limit of 8, two lines take 6 bytes and a third would make 9, so the cut falls after "cd".
// A first line longer than the limit is still taken whole; otherwise a consumer that repeats while
// `more` is set would never get past it.
INSTANTIATE_TEST_SUITE_P(
    Slices, LineQueueSlices,
    testing::Values(SliceCase{"all_fit", {"ab", "cd"}, 6, "ab\ncd\n", false},
                    SliceCase{"cut_after_the_last_whole_line", {"ab", "cd", "ef"}, 8, "ab\ncd\n", true},
                    SliceCase{"limit_inside_the_first_line", {"abcdef", "g"}, 3, "abcdef\n", true},
                    SliceCase{"limit_at_a_line_end", {"ab", "cd"}, 3, "ab\n", true},
                    SliceCase{"no_limit_still_takes_one_line", {"", "x"}, 0, "\n", true},
                    SliceCase{"empty_queue", {}, 10, "", false}),
    [](const testing::TestParamInfo<SliceCase>& test) { return test.param.test_name; });

// Producers run while the consumer is busy elsewhere (as the window's thread is while it
// waits for the worker): they must finish on their own, and afterwards every line is
// there, each producer's lines in the order it logged them.
TEST(LineQueue, ProducersNeverWaitForABusyConsumerAndLoseNothing) {
    LineQueue queue;
    constexpr int producers = 4;
    constexpr int lines_each = 5000;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&queue, p] {
            for (int i = 0; i < lines_each; ++i) {
                queue.push(std::to_string(p) + ":" + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();  // would hang if a producer waited for the consumer
    }

    std::istringstream taken(queue.take_all());
    // The number expected next from each producer; a gap, a repeat or a swap shows up as a
    // mismatch.
    std::vector<int> next(producers, 0);
    std::string line;
    int total = 0;
    while (std::getline(taken, line)) {
        const auto colon = line.find(':');
        const int p = std::stoi(line.substr(0, colon));
        const int i = std::stoi(line.substr(colon + 1));
        EXPECT_EQ(i, next[p]) << "producer " << p << " lines out of order";
        next[p] = i + 1;
        ++total;
    }
    // Catches lines missing at the end of a producer's run, which the order check cannot notice.
    EXPECT_EQ(total, producers * lines_each);
}

TEST(LineQueue, ConsumerTakingConcurrentlyStillSeesEveryLineInOrder) {
    LineQueue queue;
    constexpr int lines = 20000;
    std::thread producer([&] {
        for (int i = 0; i < lines; ++i) {
            queue.push(std::to_string(i));
        }
    });
    std::string all;
    for (long seen = 0; seen < lines;) {
        const std::string part = queue.take_all();
        // Counts newlines because one take may return several lines or none.
        seen += std::count(part.begin(), part.end(), '\n');
        all += part;
    }
    producer.join();
    std::istringstream taken(all);
    std::string line;
    int expected = 0;
    while (std::getline(taken, line)) {
        ASSERT_EQ(line, std::to_string(expected));
        ++expected;
    }
    EXPECT_EQ(expected, lines);
}
