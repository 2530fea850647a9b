#include "line_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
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
    EXPECT_TRUE(queue.push("third"));
}

TEST(LineQueue, KeepsLineEndsInsideALine) {
    LineQueue queue;
    queue.push("two\nlines");
    queue.push("");
    EXPECT_EQ(queue.take_all(), "two\nlines\n\n");
}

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
