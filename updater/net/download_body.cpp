#include "download_body.h"

#include "updater/files/disk_space.h"
#include "updater/text/human_size.h"

#include <algorithm>

namespace {

constexpr std::uint64_t unchecked_write_limit = 1024 * 1024;

}  // namespace

BodyStore::BodyStore(AtomicFile& file, const DownloadOptions& options, const std::string& folder)
    : file_(file), options_(options), folder_(folder.empty() ? "." : folder) {}

void BodyStore::reset() {
    plan_.reset();
    range_end_.reset();
    discarded_ = 0;
    refusal_.reset();
    unchecked_room_ = 0;
}

void BodyStore::plan(const Expectation& asked, const AnswerHead& head) {
    plan_ = plan_body(asked, head);
    range_end_ = asked.end;
    if (plan_->use == BodyUse::replace && file_.size() > 0) {
        file_.restart();
        if (options_.observer != nullptr) {
            options_.observer->restarted();
        }
    }
    const std::optional<std::uint64_t> end = range_end_ ? range_end_ : plan_->total;
    if (holds_the_file() && end && !room_for_the_rest(*end)) {
        plan_->use = BodyUse::refuse;
        plan_->refusal = refusal_;
    }
    if (plan_->use == BodyUse::refuse) {
        refusal_ = plan_->refusal;
    }
}

// A file whose size is known is refused before its body when it cannot fit, rather than
// written until the disk is all but full and then thrown away. `end` is where the body's
// bytes end in the file: its size, or the end of the range asked for.
bool BodyStore::room_for_the_rest(std::uint64_t end) {
    const std::optional<DiskSpace> space = disk_space(folder_);
    const std::uint64_t rest = end > file_.size() ? end - file_.size() : 0;
    if (!space || fits_with_margin(*space, rest, margin(*space))) {
        return true;
    }
    refusal_ = Judgement{Verdict::give_up, "the file needs " +
                                               human_size(static_cast<double>(rest)) +
                                               " more, and " +
                                               room_left_text(folder_, *space, margin(*space))};
    return false;
}

std::uint64_t BodyStore::margin(const DiskSpace& space) const {
    return options_.limits.free_space_margin.value_or(free_space_margin(space.capacity));
}

bool BodyStore::holds_the_file() const {
    return plan_ && (plan_->use == BodyUse::replace || plan_->use == BodyUse::append);
}

std::size_t BodyStore::store(std::string_view bytes) {
    switch (plan_->use) {
    case BodyUse::refuse:
        return 0;
    case BodyUse::discard:
        // An error page is not the file; one without end must not keep the run going.
        discarded_ += bytes.size();
        return discarded_ > options_.limits.max_error_body ? 0 : bytes.size();
    case BodyUse::replace:
    case BodyUse::append:
        break;
    }
    if (options_.max_bytes && file_.size() + bytes.size() > *options_.max_bytes) {
        refusal_ = Judgement{Verdict::give_up, "the file is larger than the limit of " +
                                                   std::to_string(*options_.max_bytes) + " bytes"};
        return 0;
    }
    if (range_end_ && file_.size() + bytes.size() > *range_end_) {
        // What follows the range in the file comes from elsewhere: the excess has no place.
        refusal_ = Judgement{Verdict::range_refused,
                             "the server sent more than the range up to byte " +
                                 std::to_string(*range_end_)};
        return 0;
    }
    if (!leaves_free_space_reserve(bytes.size())) {
        return 0;
    }
    file_.write(bytes);
    if (options_.observer != nullptr) {
        options_.observer->appended(bytes);
    }
    return bytes.size();
}

// Checked before writing, so the disk never fills: other programs need the space too. Not
// asked for every piece (16 KiB or less): while the last answer left plenty above the margin,
// half of that room, up to 1 MiB, is written before the disk is asked again.
bool BodyStore::leaves_free_space_reserve(std::size_t incoming) {
    if (incoming <= unchecked_room_) {
        unchecked_room_ -= incoming;
        return true;
    }
    const std::optional<DiskSpace> space = disk_space(folder_);
    if (!space) {
        return true;  // a file system that cannot tell is written as before
    }
    const std::uint64_t kept_free = margin(*space);
    if (fits_with_margin(*space, incoming, kept_free)) {
        const std::uint64_t room_above = space->available - kept_free - incoming;
        unchecked_room_ = std::min<std::uint64_t>(room_above / 2, unchecked_write_limit);
        return true;
    }
    refusal_ = Judgement{Verdict::give_up,
                         "stopped to keep " + human_size(static_cast<double>(kept_free)) +
                             " free on the disk of " + folder_ + " (" +
                             human_size(static_cast<double>(space->available)) + " left)"};
    return false;
}
