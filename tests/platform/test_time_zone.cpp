/*
 * Checks that read_time_zone_once() sets TZ when it is unset, without changing what mktime
 * returns, and leaves a TZ that is already set alone. The fixture saves TZ before each test and
 * restores it afterwards, since the environment belongs to the whole process.
 */
#include "updater/platform/time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

// Local times around the turns of the year and of summer time in many zones.
std::vector<std::time_t> converted() {
    std::vector<std::time_t> seconds;
    for (const int month : {0, 2, 3, 5, 9, 10, 11}) {
        std::tm local{};
        local.tm_year = 124;
        local.tm_mon = month;
        local.tm_mday = 27;
        local.tm_hour = 2;
        local.tm_min = 30;
        // A negative value lets mktime work out whether summer time holds. tm_mon counts from 0,
        // so month 9 is 27 October 2024, when 02:30 came twice in Berlin.
        local.tm_isdst = -1;
        seconds.push_back(std::mktime(&local));
    }
    return seconds;
}

// Puts TZ back as it was.
class TimeZone : public testing::Test {
protected:
    void SetUp() override {
        if (const char* value = std::getenv("TZ")) {
            before_ = value;
        }
    }
    void TearDown() override {
        if (before_) {
            ::setenv("TZ", before_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

    // Empty when TZ was unset, which is not the same as TZ set to an empty text.
    std::optional<std::string> before_;
};

}  // namespace

TEST_F(TimeZone, WithoutTzTheDefaultZoneIsNamedAndEveryConversionStaysTheSame) {
    ::unsetenv("TZ");
    ::tzset();
    const std::vector<std::time_t> by_default = converted();

    read_time_zone_once();

    ASSERT_NE(std::getenv("TZ"), nullptr);
    EXPECT_EQ(converted(), by_default);
}

TEST_F(TimeZone, AZoneChosenAlreadyIsKept) {
    ::setenv("TZ", "Europe/Berlin", 1);

    read_time_zone_once();

    EXPECT_EQ(std::string(std::getenv("TZ")), "Europe/Berlin");
}
