/*
 * Lines are joined into one string under the mutex, and taking cuts it after a line end.
 */
#include "line_queue.h"

#include <utility>

bool LineQueue::push(std::string_view line) {
    std::lock_guard lock(mutex_);
    const bool was_empty = pending_.empty();
    pending_.append(line);
    pending_.push_back('\n');
    return was_empty;
}

LineQueue::Taken LineQueue::take_lines(std::size_t max_bytes) {
    Taken taken;
    std::lock_guard lock(mutex_);
    if (pending_.size() <= max_bytes) {
        std::swap(taken.lines, pending_);
        return taken;
    }
    // The queue ends with a line end, so one is always found.
    std::size_t end = pending_.rfind('\n', max_bytes > 0 ? max_bytes - 1 : 0);
    // With "ab\ncd\n" queued, a limit of 4 takes "ab\n"; a limit of 2 finds no line end and takes
    // that line whole.
    if (end == std::string::npos) {
        end = pending_.find('\n');
    }
    taken.lines = pending_.substr(0, end + 1);
    pending_.erase(0, end + 1);
    taken.more = !pending_.empty();
    return taken;
}
