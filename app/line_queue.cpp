#include "line_queue.h"

#include <utility>

bool LineQueue::push(std::string_view line) {
    std::lock_guard lock(mutex_);
    const bool was_empty = pending_.empty();
    pending_.append(line);
    pending_.push_back('\n');
    return was_empty;
}

std::string LineQueue::take_all() {
    std::string taken;
    std::lock_guard lock(mutex_);
    std::swap(taken, pending_);
    return taken;
}
