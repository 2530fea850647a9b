/*
 * Reads the manifest's rollout member strictly and decides whether one installation is offered the
 * version. rollout_verdict drives it: read_rollout turns the JSON into a Rollout or throws,
 * offered_share turns that and the time into a percentage, and the caller's draw is compared with
 * it, the all_below floor being a second way in. Nothing is kept between calls, and the time is
 * passed in rather than read here.
 */
#include "rollout.h"

#include "utc_time.h"
#include "updater/record/version_check.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace {

constexpr const char* rollout_key = "rollout";
constexpr std::string_view percent_key = "percent";
constexpr std::string_view start_key = "start";
constexpr std::string_view days_key = "days";
constexpr std::string_view all_below_key = "all_below";

// A schedule longer than a century is a mistake, as an expiry that far off is.
constexpr double longest_schedule_days = 36500;

// `fault` continues a sentence that begins "the rollout", so callers pass a fragment such as "is
// array, not an object".
[[noreturn]] void refuse(const std::string& fault) {
    throw RolloutError("update_info.inf: the rollout " + fault + "; nothing installed");
}

// A JSON number, not a boolean (which nlohmann would also read as a number).
double number_member(const Json& value, std::string_view name) {
    if (!value.is_number()) {
        refuse("member \"" + std::string(name) + "\" is " + value.dump() + ", not a number");
    }
    return value.get<double>();
}

double read_percent(const Json& value) {
    const double percent = number_member(value, percent_key);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(percent >= 0 && percent <= 100)) {
        refuse("share \"percent\": " + value.dump() + " is not from 0 to 100");
    }
    return percent;
}

std::chrono::sys_seconds read_start(const Json& value) {
    // The type is tested first because get_ref throws nlohmann's own error on a value that is not
    // a string; this way both faults end in the same RolloutError.
    const auto start = value.is_string() ? parse_utc_time(value.get_ref<const std::string&>())
                                         : std::nullopt;
    if (!start) {
        refuse("\"start\" " + value.dump() + " is not a UTC time such as 2027-01-15T12:00:00Z");
    }
    return *start;
}

double read_days(const Json& value) {
    const double days = number_member(value, days_key);
    // 0 must stay out: offered_share divides by this number.
    if (!(days > 0 && days <= longest_schedule_days)) {
        refuse("\"days\": " + value.dump() + " is not a number of days above 0 and at most 36500");
    }
    return days;
}

Json read_all_below(const Json& value) {
    // An explicit null is refused here, so a null all_below in a Rollout means that the member was
    // absent.
    if (!value.is_number() && !value.is_string()) {
        refuse("\"all_below\" " + value.dump() + " is not a version (a number or a text)");
    }
    return value;
}

// Fills `rollout` from one member; refuses an unknown one, which may be a misspelt share.
void read_member(Rollout& rollout, const std::string& name, const Json& value, bool& has_start,
                 bool& has_days) {
    if (name == percent_key) {
        rollout.percent = read_percent(value);
    } else if (name == start_key) {
        rollout.start = read_start(value);
        // The flags are needed because `start` and `days` have defaults: a start of
        // 1970-01-01T00:00:00Z equals the default and could not be told from a missing one.
        has_start = true;
    } else if (name == days_key) {
        rollout.days = read_days(value);
        has_days = true;
    } else if (name == all_below_key) {
        rollout.all_below = read_all_below(value);
    } else {
        refuse("has an unknown member \"" + name +
               "\" (it holds \"percent\", or \"start\" and \"days\", and may hold \"all_below\")");
    }
}

// Whether the record's version is below the floor; a version that cannot be compared is not.
bool below_floor(const Json& record, const Json& all_below) {
    if (all_below.is_null()) {
        return false;
    }
    try {
        // The floor is posed as an offered version: if it is newer than the record's, the record
        // lies below it.
        return offered_is_newer(record, Json{{"version", all_below}});
    } catch (const VersionError&) {
        return false;
    }
}

}  // namespace

std::optional<Rollout> read_rollout(const Json& manifest) {
    if (!manifest.is_object() || !manifest.contains(rollout_key)) {
        return std::nullopt;
    }
    const Json& member = manifest.at(rollout_key);
    // A member that is present but null fails here; it does not count as a manifest without a
    // rollout.
    if (!member.is_object()) {
        refuse("is " + std::string(member.type_name()) + ", not an object such as "
               "{\"percent\": 10}");
    }
    Rollout rollout;
    bool has_start = false;
    bool has_days = false;
    for (const auto& [name, value] : member.items()) {
        read_member(rollout, name, value, has_start, has_days);
    }
    if (has_start != has_days) {
        refuse(std::string("schedule needs both \"start\" and \"days\", it has only \"") +
               (has_start ? "start" : "days") + "\"");
    }
    // The check above made both flags equal, so from here has_start stands for the whole schedule.
    if (rollout.percent && has_start) {
        refuse("has both a share \"percent\" and a schedule \"start\" and \"days\": give one");
    }
    if (!rollout.percent && !has_start) {
        refuse("names no share: give \"percent\", or \"start\" and \"days\"");
    }
    return rollout;
}

double offered_share(const Rollout& rollout, std::chrono::system_clock::time_point now) {
    if (rollout.percent) {
        return *rollout.percent;
    }
    // Days as a fraction, not whole days, so the share grows within a day too: 84 hours into a
    // 7-day schedule is 3.5 / 7 * 100 = 50. Before the start the quotient is negative and after
    // the end it exceeds 100, hence the clamp.
    const std::chrono::duration<double, std::ratio<86400>> elapsed = now - rollout.start;
    return std::clamp(elapsed.count() / rollout.days * 100.0, 0.0, 100.0);
}

RolloutVerdict rollout_verdict(const Json& manifest, const Json& record, double draw,
                               std::chrono::system_clock::time_point now) {
    const std::optional<Rollout> rollout = read_rollout(manifest);
    if (!rollout) {
        return {};
    }
    RolloutVerdict verdict;
    verdict.share = offered_share(*rollout, now);
    // Tested before the draw and the floor so that a halt overrides both. An empty `percent` does
    // not equal 0.0, so a schedule still at 0 % is not taken for a halt and its floor keeps
    // working.
    if (rollout->percent == 0.0) {
        // Halted: the publisher found a fault, which the installations far behind would get too.
        verdict.reason = RolloutVerdict::Reason::halted;
    } else if (draw < verdict.share) {
        verdict.reason = RolloutVerdict::Reason::drawn_in;
    } else if (below_floor(record, rollout->all_below)) {
        // Reached only when the draw lost, so an installation below the floor that was also drawn
        // in reports drawn_in.
        verdict.reason = RolloutVerdict::Reason::below_floor;
    } else {
        verdict.reason = RolloutVerdict::Reason::drawn_out;
    }
    return verdict;
}

std::string share_text(double share) {
    // Two decimals, trailing zeros dropped; to_chars does not follow the locale.
    const double rounded = std::round(share * 100) / 100;
    // A share too small for two decimals is shown unrounded: 0.004 rounds to 0 and is printed as
    // 0.004.
    const double shown = rounded == 0 && share > 0 ? share : rounded;
    std::array<char, 64> text{};
    const auto [end, error] = rounded == shown
                                  ? std::to_chars(text.begin(), text.end(), shown,
                                                  std::chars_format::fixed, 2)
                                  : std::to_chars(text.begin(), text.end(), shown);
    std::string result(text.begin(), error == std::errc{} ? end : text.begin());
    // Text with an exponent is left alone: cutting zeros from "1.5e-10" would turn it into
    // "1.5e-1".
    if (result.find('.') != std::string::npos && result.find('e') == std::string::npos) {
        result.erase(result.find_last_not_of('0') + 1);
        // "20.00" has become "20." by now, while "0.10" has become "0.1" and keeps its point.
        if (result.ends_with('.')) {
            result.pop_back();
        }
    }
    return result;
}
