/*
 * Decides the size of each piece of a response body and waits until it may go out. next_piece
 * checks the cut-offs, makes the pauses, shortens the piece to the next boundary and finally waits
 * for the shared link. An empty result tells the caller to stop sending.
 */
#include "support/body_pacing.h"

#include <algorithm>
#include <utility>

namespace {

// Pieces of a limited link are sent this often.
constexpr std::size_t slices_per_second = 200;
// Keeps pieces from getting tiny on slow links: 100000 bytes per second would give 500, raised to
// 1024.
constexpr std::size_t smallest_slice = 1024;

}  // namespace

void SharedLink::set_rate(std::size_t bytes_per_second) {
    std::lock_guard lock(mutex_);
    rate_ = bytes_per_second;
}

std::size_t SharedLink::slice(std::size_t wanted) const {
    std::lock_guard lock(mutex_);
    return rate_ == 0 ? wanted
                      : std::min(wanted, std::max(rate_ / slices_per_second, smallest_slice));
}

std::optional<SharedLink::Clock::time_point> SharedLink::book(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (rate_ == 0) {
        return std::nullopt;
    }
    // At 1000 bytes per second, two pieces of 500 booked together start at 0 s and 0.5 s.
    const auto start = std::max(Clock::now(), free_at_);
    free_at_ = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                           static_cast<double>(bytes) / static_cast<double>(rate_)));
    return start;
}

BodyPacer::BodyPacer(BodyPacing pacing, std::size_t largest_piece, Pause pause, SharedLink* link)
    : pacing_(pacing), largest_piece_(largest_piece), pause_(std::move(pause)), link_(link) {}

std::optional<std::size_t> BodyPacer::next_piece(std::size_t offset, std::size_t wanted) {
    // Tested before the limit, so dropped() is true when both lie at the same offset.
    if (pacing_.drop_after && offset >= *pacing_.drop_after) {
        dropped_ = true;
        return std::nullopt;
    }
    if (pacing_.limit && offset >= *pacing_.limit) {
        return std::nullopt;
    }
    if (pacing_.stall && !stalled_ && offset >= pacing_.stall->after_bytes) {
        stalled_ = true;
        if (!pause_(pacing_.stall->pause)) {
            return std::nullopt;
        }
    }
    if (pacing_.drip && offset > 0 && !pause_(pacing_.drip->pause)) {
        return std::nullopt;
    }
    std::size_t count = std::min(wanted, largest_piece_);
    // The offset is below drop_after here, so the unsigned subtraction cannot wrap. With
    // drop_after 1000 and offset 900, at most 100 bytes go out and the next call breaks off
    // exactly there.
    if (pacing_.drop_after) {
        count = std::min(count, *pacing_.drop_after - offset);
    }
    if (pacing_.limit) {
        count = std::min(count, *pacing_.limit - offset);
    }
    if (pacing_.stall && !stalled_) {
        count = std::min(count, pacing_.stall->after_bytes - offset);
    }
    if (pacing_.drip) {
        // At least one byte, or the offset would never advance.
        count = std::min(count, std::max<std::size_t>(pacing_.drip->bytes, 1));
    }
    return wait_for_link(count);
}

std::optional<std::size_t> BodyPacer::wait_for_link(std::size_t count) {
    if (link_ == nullptr) {
        return count;
    }
    count = link_->slice(count);
    if (const auto start = link_->book(count)) {
        // Rounded up so that the pause does not end before the booked start.
        const auto wait =
            std::chrono::ceil<std::chrono::microseconds>(*start - SharedLink::Clock::now());
        if (wait.count() > 0 && !pause_(wait)) {
            return std::nullopt;
        }
    }
    return count;
}
