/*
 * Converts between time points and the one fixed UTC form, in both directions and to the second.
 * Parsing checks length and punctuation first, then digits, then ranges, each step relying on the
 * one before; any failure gives nothing rather than an exception.
 */
#include "utc_time.h"


namespace {

constexpr std::string_view utc_form = "YYYY-MM-DDTHH:MM:SSZ";

// The whole number `text` spells in decimal digits only, or nothing.
std::optional<int> digits_value(std::string_view text) {
    // Has no overflow check: callers pass at most four digits. An empty text would give 0.
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// Indexes up to 19 unchecked, so the caller must have made sure of the length, as parse_utc_time
// does by testing the size first.
bool punctuation_in_place(std::string_view text) {
    return text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' &&
           text[16] == ':' && text[19] == 'Z';
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_utc_time(std::string_view text) {
    if (text.size() != utc_form.size() || !punctuation_in_place(text)) {
        return std::nullopt;
    }
    const auto year = digits_value(text.substr(0, 4));
    const auto month = digits_value(text.substr(5, 2));
    const auto day = digits_value(text.substr(8, 2));
    const auto hour = digits_value(text.substr(11, 2));
    const auto minute = digits_value(text.substr(14, 2));
    const auto second = digits_value(text.substr(17, 2));
    // A leap second, written with 60 seconds, is refused.
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
        *second > 59) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // Catches what the digits alone allow, such as month 13 or 2027-02-30, before the date is
    // converted to days.
    if (!date.ok()) {
        return std::nullopt;
    }
    return std::chrono::sys_days(date) + std::chrono::hours(*hour) +
           std::chrono::minutes(*minute) + std::chrono::seconds(*second);
}

std::string utc_time_text(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    // floor rounds to the earlier second also before 1970, where a plain cast would round towards
    // zero and later leave a negative time of day.
    const auto seconds = floor<std::chrono::seconds>(moment);
    const auto days = floor<std::chrono::days>(seconds);
    const year_month_day date(days);
    const hh_mm_ss time(seconds - days);
    const auto digits = [](long long value, std::size_t width) {
        std::string text = std::to_string(value);
        // Pads on the left, 7 becoming "07". The comparison keeps the unsigned subtraction from
        // wrapping when the number is wider than `width`.
        return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
    };
    return digits(static_cast<int>(date.year()), 4) + "-" +
           digits(static_cast<unsigned>(date.month()), 2) + "-" +
           digits(static_cast<unsigned>(date.day()), 2) + "T" + digits(time.hours().count(), 2) +
           ":" + digits(time.minutes().count(), 2) + ":" + digits(time.seconds().count(), 2) + "Z";
}
