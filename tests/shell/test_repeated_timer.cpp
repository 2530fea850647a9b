/*
 * Checks a timer that calls a function on a worker thread, with an interval before each call,
 * until stop() is called or the function throws. The tests start a timer, often wait for a
 * condition with wait_until, stop it and then look at what the calls left behind. What both
 * threads touch is atomic or guarded by a mutex.
 */
#include "RepeatedTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto interval = 100ms;

// Records when each call started and ended.
struct CallLog {
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> calls;

    void add(Clock::time_point start, Clock::time_point end) {
        std::lock_guard lock(mutex);
        calls.emplace_back(start, end);
    }
    // Takes the lock itself, so a caller must not already hold `mutex`, which is not recursive.
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

// Gives up after 10 seconds without reporting it, so a test has to check the outcome itself
// afterwards.
void wait_until(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + 10s;
    while (!condition() && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
}

}  // namespace

TEST(RepeatedTimer, AnnouncesItselfAndItsWorker) {
    testing::internal::CaptureStdout();
    {
        RepeatedTimer timer(interval, [] {});
        timer.stop();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Initiating RepeatedTimer\nTarget thread started\n");
}

// The interval is 2 s and the limit 1 s, so a stop that slept out the interval would fail.
TEST(RepeatedTimer, StopBeforeTheFirstIntervalNeverCalls) {
    std::atomic<int> calls = 0;
    RepeatedTimer timer(2s, [&] { ++calls; });
    const auto start = Clock::now();
    timer.stop();
    EXPECT_EQ(calls, 0);
    EXPECT_LT(Clock::now() - start, 1s) << "a stop must end the wait at once";
}

TEST(RepeatedTimer, SecondStopReturnsAtOnce) {
    RepeatedTimer timer(interval, [] {});
    timer.stop();
    timer.stop();
}

TEST(RepeatedTimer, PassesItsArgumentsOnEveryCall) {
    std::atomic<int> sum = 0;
    RepeatedTimer timer(10ms, [&](int a, int b) { sum += a + b; }, 2, 3);
    wait_until([&] { return sum >= 10; });
    timer.stop();
    // Each call adds 2 + 3 = 5, so any other remainder means altered arguments. The sum may pass
    // 10, as another call can come before the stop.
    EXPECT_EQ(sum % 5, 0);
    EXPECT_GE(sum, 10);
}

// A call lasts 300 ms and the interval is 100 ms. A timer counting from the start of a call would
// be overdue when it returns and call again at once; the gap is therefore measured from one call's
// end to the next one's start.
TEST(RepeatedTimer, NextCallComesAnIntervalAfterALongCallReturns) {
    CallLog log;
    RepeatedTimer timer(interval, [&] {
        const auto start = Clock::now();
        std::this_thread::sleep_for(3 * interval);
        log.add(start, Clock::now());
    });
    wait_until([&] { return log.count() >= 3; });
    // Stopped before the lock is taken: stop() waits for a running call, and that call needs the
    // mutex to log itself.
    timer.stop();
    std::lock_guard lock(log.mutex);
    ASSERT_GE(log.calls.size(), 3U);
    for (std::size_t i = 1; i < log.calls.size(); ++i) {
        EXPECT_GE(log.calls[i].first - log.calls[i - 1].second, interval)
            << "call " << i << " came before an interval had passed since the previous one";
    }
}

TEST(RepeatedTimer, StopDuringACallWaitsForItAndEndsTheCalls) {
    std::atomic<bool> in_call = false;
    std::atomic<bool> call_returned = false;
    std::atomic<int> calls = 0;
    RepeatedTimer timer(10ms, [&] {
        ++calls;
        in_call = true;
        std::this_thread::sleep_for(300ms);
        call_returned = true;
    });
    wait_until([&] { return in_call.load(); });
    timer.stop();
    EXPECT_TRUE(call_returned) << "stop() returned while the call was still running";
    const int calls_at_stop = calls;
    // Ten intervals long, enough for a timer that was still running to show further calls.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls, calls_at_stop);
    EXPECT_EQ(calls_at_stop, 1);
}

TEST(RepeatedTimer, AFailureEndsTheWorkerWithItsDescriptionOnStandardError) {
    std::atomic<int> calls = 0;
    testing::internal::CaptureStderr();
    RepeatedTimer timer(10ms, [&] {
        ++calls;
        throw std::runtime_error("manifest unreadable");
    });
    wait_until([&] { return calls > 0; });
    // Leaves the worker time to write its message, and to call again if the failure had not ended
    // it.
    std::this_thread::sleep_for(100ms);
    const auto start = Clock::now();
    timer.stop();
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "manifest unreadable\n");
    EXPECT_EQ(calls, 1) << "a spent timer must not call again";
}
