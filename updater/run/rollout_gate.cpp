#include "rollout_gate.h"

#include "updater/log/log.h"
#include "updater/platform/machine_id.h"
#include "updater/trust/rollout.h"
#include "updater/trust/rollout_draw.h"

#include <chrono>
#include <string>

namespace {

// A version as the manifest writes it, a text without its quotes.
std::string version_name(const Json& version) {
    return version.is_string() ? version.get<std::string>() : version.dump();
}

const Json& offered_version(const Json& update_inf) {
    static const Json none;
    const auto found = update_inf.find("version");
    return found == update_inf.end() ? none : *found;
}

// This installation's number for the offered version. The installation's folder keeps two
// installations on one machine apart; a machine without an identifier draws by folder alone.
double this_installation_draw(const RunPaths& paths, const Json& update_inf) {
    return rollout_draw(machine_id().value_or(""), paths.process_2,
                        offered_version(update_inf).dump());
}

std::string verdict_line(const RolloutVerdict& verdict, const std::string& version,
                         const std::string& floor) {
    const std::string offered = "Version " + version + " is offered to " +
                                share_text(verdict.share) + " % of installations for now";
    switch (verdict.reason) {
    case RolloutVerdict::Reason::drawn_in:
        return offered + "; this one is among them";
    case RolloutVerdict::Reason::below_floor:
        return offered + ", and to every installation below version " + floor +
               ", as this one is";
    case RolloutVerdict::Reason::drawn_out:
        return offered + "; this one is not among them yet: nothing installed";
    case RolloutVerdict::Reason::halted:
        return "Version " + version +
               " is halted: it is offered to no installation for now; nothing installed";
    case RolloutVerdict::Reason::no_rollout:
        break;
    }
    return "";
}

}  // namespace

bool rollout_admits(const RunPaths& paths, const Json& registration_info, const Json& update_inf) {
    // Read first: a malformed rollout is refused before anything else is asked.
    const std::optional<Rollout> rollout = read_rollout(update_inf);
    if (!rollout) {
        return true;
    }
    const RolloutVerdict verdict =
        rollout_verdict(update_inf, registration_info, this_installation_draw(paths, update_inf),
                        std::chrono::system_clock::now());
    tPrint(verdict_line(verdict, version_name(offered_version(update_inf)),
                        version_name(rollout->all_below)));
    return verdict.offered();
}
