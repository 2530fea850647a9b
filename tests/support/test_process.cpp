// Starting programs from a test process that has threads of its own (the local HTTPS server's,
// the output readers of other programs): a child must never hang before its program runs, and
// a child's output must end when that child ends, whatever other children run beside it.

#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Keeps the allocator busy on other threads while children start, so that one of its locks is
// often held at the moment a child is made.
class AllocationStorm {
public:
    explicit AllocationStorm(int threads) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { allocate_until_stopped(); });
        }
    }
    ~AllocationStorm() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    AllocationStorm(const AllocationStorm&) = delete;
    AllocationStorm& operator=(const AllocationStorm&) = delete;

private:
    void allocate_until_stopped() {
        std::vector<std::unique_ptr<char[]>> blocks(64);
        for (std::size_t i = 0; !stop_; ++i) {
            blocks[i % blocks.size()] = std::make_unique<char[]>(16 + (i * 7919) % 8192);
        }
    }

    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Starts `count` echoes one after the other; what went wrong, empty when nothing did.
std::string echo_many(int thread, int count, const fs::path& folder) {
    for (int i = 0; i < count; ++i) {
        const std::string word = "child-" + std::to_string(thread) + "-" + std::to_string(i);
        // Environment changes make the start build an environment of its own.
        Process child({"/bin/echo", word}, folder,
                      {{"PROCESS_TEST_WORD", word}, {"PROCESS_TEST_GONE", std::nullopt}});
        const std::optional<int> status = child.wait(20s);
        if (status != 0 || child.out() != word + "\n") {
            return word + ": status " + (status ? std::to_string(*status) : "none (still running)") +
                   ", output \"" + child.out() + "\", error \"" + child.err() + "\"\n";
        }
    }
    return "";
}

// The pipes a running program holds open, as the system names them ("pipe:[1234]"), by number.
std::vector<std::pair<int, std::string>> pipes_held_by(int pid) {
    std::vector<std::pair<int, std::string>> pipes;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code gone;
        const std::string target = fs::read_symlink(entry.path(), gone).string();
        if (!gone && target.starts_with("pipe:")) {
            pipes.emplace_back(std::stoi(entry.path().filename().string()), target);
        }
    }
    return pipes;
}

// A program that says it runs and then runs for a while.
std::vector<std::string> long_program() {
    return {"/bin/sh", "-c", "echo running; exec sleep 30"};
}

}  // namespace

TEST(Process, ManyChildrenStartAtOnceWhileOtherThreadsAllocate) {
    const TempDir folder;
    const AllocationStorm storm(2);
    constexpr int threads = 8;
    std::vector<std::string> failures(threads);
    std::vector<std::thread> starters;
    for (int i = 0; i < threads; ++i) {
        starters.emplace_back([&, i] { failures[i] = echo_many(i, 25, folder.path()); });
    }
    for (std::thread& starter : starters) {
        starter.join();
    }
    for (const std::string& failure : failures) {
        EXPECT_EQ(failure, "");
    }
}

TEST(Process, ChildGetsTheEnvironmentWithTheChangesMade) {
    const TempDir folder;
    ::setenv("PROCESS_TEST_GONE", "inherited", 1);
    const ProcessResult run = run_process(
        {"/usr/bin/env"}, folder.path(),
        {{"PROCESS_TEST_SET", "a=b c"}, {"PROCESS_TEST_GONE", std::nullopt}});
    ::unsetenv("PROCESS_TEST_GONE");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PROCESS_TEST_SET=a=b c"), 1) << run.out;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.starts_with("PROCESS_TEST_GONE=");
                            }),
              0)
        << run.out;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PATH=" + std::string(std::getenv("PATH"))),
              1)
        << run.out;
}

TEST(Process, ChildRunsInTheWorkingFolder) {
    const TempDir folder;
    const ProcessResult run = run_process({"/bin/pwd"}, folder.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, fs::canonical(folder.path()).string() + "\n");
}

TEST(Process, ProgramThatCannotStartIsReportedAtTheStart) {
    const TempDir folder;
    EXPECT_THROW(Process({(folder.path() / "missing").string()}, folder.path()),
                 std::runtime_error);
    EXPECT_THROW(Process({"/bin/true"}, folder.path() / "missing"), std::runtime_error);
}

// A child that held another's pipe would keep that one's output open after it ended.
TEST(Process, ChildHoldsNoPipeOfAnotherChild) {
    if (!fs::exists("/proc/self/fd")) {
        GTEST_SKIP() << "no /proc to list a program's open files";
    }
    const TempDir folder;
    Process first(long_program(), folder.path());
    ASSERT_TRUE(first.wait_for_output("running", 20s)) << first.err();
    Process second(long_program(), folder.path());
    ASSERT_TRUE(second.wait_for_output("running", 20s)) << second.err();

    std::set<std::string> first_pipes;
    for (const auto& [number, pipe] : pipes_held_by(first.pid())) {
        if (number == 1 || number == 2) {
            first_pipes.insert(pipe);
        }
    }
    ASSERT_EQ(first_pipes.size(), 2U) << "its standard output and error";
    for (const auto& [number, pipe] : pipes_held_by(second.pid())) {
        EXPECT_FALSE(first_pipes.contains(pipe)) << "the second child holds " << pipe
                                                 << " of the first as its " << number;
    }
}

TEST(Process, ShortChildEndsWhileALongOneStartedBesideItRuns) {
    const TempDir folder;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::latch both_ready(2);
        std::unique_ptr<Process> long_one;
        std::thread starter([&] {
            both_ready.arrive_and_wait();
            long_one = std::make_unique<Process>(long_program(), folder.path());
        });
        both_ready.arrive_and_wait();
        Process short_one({"/bin/echo", "short"}, folder.path());
        const auto began = std::chrono::steady_clock::now();
        const std::optional<int> status = short_one.wait(20s);
        const auto took = std::chrono::steady_clock::now() - began;
        starter.join();
        EXPECT_EQ(status, 0) << short_one.err();
        EXPECT_EQ(short_one.out(), "short\n");
        // Its output ends with it, not when a reader gives up on a pipe someone else holds.
        EXPECT_LT(took, 5s);
    }
}
