#pragma once

#include "updater/record/json_docs.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

// A staged rollout: the manifest's optional member "rollout" offers its version to a share of
// installations only. Either a fixed share, fractions allowed, 0 halting the release:
//   "rollout": {"percent": 0.5}
// or a share growing evenly from 0 % at "start" to 100 % "days" days later, so that the
// publisher need not sign the manifest again each day:
//   "rollout": {"start": "2027-01-15T12:00:00Z", "days": 7}
// Either may add "all_below": a version below which every installation takes the release at
// once (a security fix for installations far behind). A manifest without the member is
// offered to every installation.

// The rollout member is malformed; the description names what is wrong.
class RolloutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Rollout {
    // A fixed share in percent, [0, 100]; nothing for a schedule.
    std::optional<double> percent;
    // The schedule: from 0 % at `start` to 100 % after `days`.
    std::chrono::sys_seconds start{};
    double days = 0;
    // Installations whose version is below this take the release at once; null: none do.
    Json all_below;
};

// The manifest's rollout; nothing when it has none. Throws RolloutError naming the fault for
// a member that is not an object, holds an unknown member, a share outside [0, 100], a start
// that is not a UTC time such as 2027-01-15T12:00:00Z, a number of days that is not positive,
// both a share and a schedule or neither, or an "all_below" that is not a number or a text.
std::optional<Rollout> read_rollout(const Json& manifest);

// The share of installations offered the release at `now`, in percent, [0, 100].
double offered_share(const Rollout& rollout, std::chrono::system_clock::time_point now);

struct RolloutVerdict {
    enum class Reason { no_rollout, drawn_in, below_floor, drawn_out, halted };
    Reason reason = Reason::no_rollout;
    double share = 100;  // at the moment of the decision, in percent

    bool offered() const { return reason != Reason::drawn_out && reason != Reason::halted; }
};

// Whether this installation is offered the manifest's version: always without a rollout; never
// with a fixed share of 0, which halts the release for every installation, those below
// "all_below" too; when `draw` (see rollout_draw.h) is below the share offered at `now`, so
// that a share of 100 offers it to all; otherwise when the record's version is below
// "all_below", also while a schedule has not started yet. A record whose version cannot be compared with "all_below" (a first
// installation has none) is left to the draw. Throws RolloutError as read_rollout does.
RolloutVerdict rollout_verdict(const Json& manifest, const Json& record, double draw,
                               std::chrono::system_clock::time_point now);

// A share as the log shows it: "20", "0.1", "37.25"; a share that is not 0 never shows as 0.
std::string share_text(double share);
