#pragma once

#include "download.h"
#include "download_judge.h"
#include "updater/files/atomic_file.h"
#include "updater/files/disk_space.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Where an answer's body goes, as plan_body() decided from its headers: into the file, within
// the size cap, the disk's free-space margin (a file of announced size that cannot fit is
// refused at once) and, in range mode, the range's end; or, for an error page, read a little
// and dropped.
class BodyStore {
public:
    // `folder` is where the file lies, for the free-space check.
    BodyStore(AtomicFile& file, const DownloadOptions& options, const std::string& folder);

    // A new answer: nothing planned, nothing refused.
    void reset();

    // The answer's headers are complete: decides what its body is.
    void plan(const Expectation& asked, const AnswerHead& head);
    const std::optional<BodyPlan>& plan() const { return plan_; }
    // Whether the body is (part of) the file, rather than an error page or nothing.
    bool holds_the_file() const;

    // Stores bytes of the planned body. Returns fewer than it was given to stop the
    // transfer; refusal() then says why (or the write threw).
    std::size_t store(std::string_view bytes);
    const std::optional<Judgement>& refusal() const { return refusal_; }

private:
    bool room_for_the_rest(std::uint64_t end);
    bool leaves_free_space_reserve(std::size_t incoming);
    std::uint64_t margin(const DiskSpace& space) const;

    AtomicFile& file_;
    const DownloadOptions& options_;
    std::string folder_;
    std::optional<BodyPlan> plan_;
    std::optional<std::uint64_t> range_end_;  // range mode: no byte goes beyond it
    std::uint64_t discarded_ = 0;
    std::optional<Judgement> refusal_;
    std::uint64_t unchecked_room_ = 0;  // what may be written before the disk is asked again
};
