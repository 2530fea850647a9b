#include "support/body_pacing.h"

#include <algorithm>
#include <utility>

BodyPacer::BodyPacer(BodyPacing pacing, std::size_t largest_piece, Pause pause)
    : pacing_(pacing), largest_piece_(largest_piece), pause_(std::move(pause)) {}

std::optional<std::size_t> BodyPacer::next_piece(std::size_t offset, std::size_t wanted) {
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
        count = std::min(count, std::max<std::size_t>(pacing_.drip->bytes, 1));
    }
    return count;
}
