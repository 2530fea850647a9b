/*
 * Decides whether a manifest offers a newer version than the installed record, and turns the
 * offered version into whole-number text. Both paths fetch the "version" member through one lookup
 * that throws VersionError when it is missing. The comparison then picks a rule by the JSON types
 * of the two sides: exact for two integers, as doubles when a fraction is involved, by bytes for
 * two texts.
 */
#include "version_check.h"

#include <cmath>
#include <string>

namespace {

constexpr const char* version_key = "version";

// The result refers into `document`, so it is valid only while that lives.
const Json& version_of(const Json& document, const char* what) {
    if (!document.is_object()) {
        throw VersionError(std::string("the ") + what + " is not a JSON object");
    }
    const auto found = document.find(version_key);
    if (found == document.end()) {
        throw VersionError(version_key);
    }
    return *found;
}

bool is_negative(const Json& whole) {
    // Unsigned is ruled out first: a value above 2^63-1 read as int64_t would turn negative.
    return !whole.is_number_unsigned() && whole.get<std::int64_t>() < 0;
}

// Exact, also beyond a double's precision; either side may be stored signed or unsigned.
bool whole_less(const Json& a, const Json& b) {
    // With differing signs the negative side is the smaller: -1 against 5 gives true.
    if (is_negative(a) != is_negative(b)) {
        return is_negative(a);
    }
    if (is_negative(a)) {
        return a.get<std::int64_t>() < b.get<std::int64_t>();
    }
    // Neither side is negative here, so reading both as unsigned loses nothing.
    return a.get<std::uint64_t>() < b.get<std::uint64_t>();
}

// A short value as it is written; a list, an object or a long text by its kind, so that one
// log line never carries a whole document.
std::string describe_value(const Json& value) {
    constexpr std::size_t longest_text_shown = 40;
    const auto counted = [](std::size_t count, const char* one, const char* many) {
        return std::to_string(count) + " " + (count == 1 ? one : many);
    };
    if (value.is_array()) {
        return "(a list of " + counted(value.size(), "element", "elements") + ")";
    }
    if (value.is_object()) {
        return "(an object of " + counted(value.size(), "member", "members") + ")";
    }
    if (value.is_string() && value.get_ref<const std::string&>().size() > longest_text_shown) {
        return "(a text of " + std::to_string(value.get_ref<const std::string&>().size()) +
               " bytes)";
    }
    return value.dump();
}

}  // namespace

bool offered_is_newer(const Json& record, const Json& manifest) {
    const Json& installed = version_of(record, "installed-version record");
    const Json& offered = version_of(manifest, "update manifest");
    if (installed.is_number_integer() && offered.is_number_integer()) {
        return whole_less(installed, offered);
    }
    // Reached when at least one side is a floating-point number: 2 against 2.5 gives true.
    if (installed.is_number() && offered.is_number()) {
        return installed.get<double>() < offered.get<double>();
    }
    if (installed.is_string() && offered.is_string()) {
        // UTF-8 byte order is code point order.
        return installed.get_ref<const std::string&>() < offered.get_ref<const std::string&>();
    }
    throw VersionError("cannot compare the installed version " + describe_value(installed) +
                       " with the offered version " + describe_value(offered));
}

std::string offered_version_text(const Json& manifest) {
    const Json& offered = version_of(manifest, "update manifest");
    // is_number_integer() also holds for unsigned values, so this case comes first to keep those
    // above 2^63-1 intact.
    if (offered.is_number_unsigned()) {
        return std::to_string(offered.get<std::uint64_t>());
    }
    if (offered.is_number_integer()) {
        return std::to_string(offered.get<std::int64_t>());
    }
    if (offered.is_number_float()) {
        const double value = std::trunc(offered.get<double>());
        // The bound lies just under 2^63 (about 9.223e18), so the cast cannot overflow. 3.9 gives
        // "3" and -0.5 gives "0"; infinite or larger values fall through to the throw.
        if (std::isfinite(value) && std::fabs(value) < 9.2e18) {
            return std::to_string(static_cast<std::int64_t>(value));
        }
    }
    throw VersionError("the offered version " + describe_value(offered) +
                       " is not a whole number");
}
