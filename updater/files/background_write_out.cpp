/*
 * Alternates write-outs and pauses on one thread, with the mutex released during both so that the
 * destructor can set stopping_ at any moment.
 */
#include "background_write_out.h"

#include "updater/platform/files.h"

#include <utility>

BackgroundWriteOut::BackgroundWriteOut(std::string folder, std::chrono::milliseconds pause)
    : folder_(std::move(folder)), pause_(pause), thread_([this] { keep_writing_out(); }) {}

BackgroundWriteOut::~BackgroundWriteOut() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_asked_.notify_one();
    thread_.join();
}

void BackgroundWriteOut::keep_writing_out() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        write_out_file_system(folder_);
        lock.lock();
        // The predicate is tested before sleeping, so a stop notified during the write-out is not
        // missed.
        stop_asked_.wait_for(lock, pause_, [this] { return stopping_; });
    }
}
