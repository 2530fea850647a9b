#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// While it lives, a thread keeps writing out to the disk what is written on the file system
// holding `folder`: one write-out, a pause, the next, until it is destroyed.
//
// Left alone, the kernel keeps a few hundred MB of freshly unpacked files in memory for many
// seconds, and the flush before the record then waits for all of them to be written, with
// the processor idle. Written out meanwhile, the disk works while the processor unpacks and
// merges, and that flush finds only the last moments' pages. The flush stays what guarantees
// the files are on the disk; this only moves the writing earlier.
class BackgroundWriteOut {
public:
    explicit BackgroundWriteOut(std::string folder,
                                std::chrono::milliseconds pause = std::chrono::milliseconds(20));
    // Returns once the thread has stopped; a write-out under way is waited for, a pause is not.
    ~BackgroundWriteOut();

    BackgroundWriteOut(const BackgroundWriteOut&) = delete;
    BackgroundWriteOut& operator=(const BackgroundWriteOut&) = delete;

private:
    void keep_writing_out();

    const std::string folder_;
    const std::chrono::milliseconds pause_;
    std::mutex mutex_;
    std::condition_variable stop_asked_;
    bool stopping_ = false;
    std::thread thread_;  // last: started once everything it uses is in place
};
