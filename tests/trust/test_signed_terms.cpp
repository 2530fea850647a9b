/*
 * Tests how a signed manifest's trusted comment is judged: finding a named field, reading a UTC
 * time, and the expiry and product checks on such comments. The checks refuse by throwing
 * SignatureError, which refusal() turns into its message, so a table row can state the exact text
 * or an empty string for acceptance. The current time is passed in, so no expiry case depends on
 * the machine's clock.
 */
#include "updater/trust/minisign.h"
#include "updater/trust/signed_terms.h"
#include "updater/trust/trusted_comment.h"
#include "updater/trust/utc_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

using namespace std::chrono_literals;

namespace {

// A text that does not parse fails the test, yet the epoch is returned so that the empty optional
// is never read.
std::chrono::sys_seconds at(const char* text) {
    const auto moment = parse_utc_time(text);
    EXPECT_TRUE(moment) << text;
    return moment.value_or(std::chrono::sys_seconds{});
}

// What a check says: empty when it passes.
template <typename Check>
std::string refusal(Check check) {
    // Only a SignatureError counts as a refusal; an exception of an unrelated type escapes and
    // fails the test.
    try {
        check();
        return "";
    } catch (const SignatureError& error) {
        return error.what();
    }
}

}  // namespace

TEST(TrustedComment, FindsNamedFieldsAmongBlanksAndTabs) {
    struct Case {
        const char* comment;
        const char* name;
        std::optional<std::string> value;
    };
    // A name must match the whole word before the colon, so neither "myproduct:" nor
    // "product_name:" answers for "product". The value runs to the next blank or tab and keeps its
    // own colons, as the time does. A field present without a value gives "", an absent one
    // nullopt.
    const Case cases[] = {
        {"timestamp:1 file:update_info.inf expires:2027-01-15T12:00:00Z", "expires",
         "2027-01-15T12:00:00Z"},
        {"timestamp:1\tfile:update_info.inf\thashed", "file", "update_info.inf"},
        {"  product:Acme  ", "product", "Acme"},
        {"timestamp:1\tfile:update_info.inf\thashed", "expires", std::nullopt},
        {"myproduct:Acme product_name:B", "product", std::nullopt},
        {"product:", "product", ""},
        {"", "product", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        EXPECT_EQ(trusted_field(c.comment, c.name), c.value);
    }
    // A repeated field is an error, since taking either value would let the order of the fields
    // decide the expiry.
    EXPECT_THROW(trusted_field("expires:2027-01-15T12:00:00Z expires:2099-01-01T00:00:00Z", "expires"),
                 SignatureError);
}

TEST(UtcTime, ReadsAndWritesOneExactForm) {
    EXPECT_EQ(utc_time_text(at("2027-01-15T12:34:56Z")), "2027-01-15T12:34:56Z");
    // One day is 86400 seconds, and the time is one second into the second day.
    EXPECT_EQ(at("1970-01-02T00:00:01Z").time_since_epoch(), 86401s);
    // 2028 is a leap year: 29 February is accepted, and one second after its end is 1 March.
    EXPECT_EQ(utc_time_text(at("2028-02-29T23:59:59Z") + 1s), "2028-03-01T00:00:00Z");
    // Some of these have the right shape but name no real moment, such as 30 February or hour 24.
    // "+027" fills the four places of the year with a sign, which a lenient number reader would
    // accept.
    for (const char* bad : {"2027-01-15", "2027-01-15T12:34:56", "2027-01-15 12:34:56Z",
                            "2027-02-30T00:00:00Z", "2027-13-01T00:00:00Z", "2027-01-15T24:00:00Z",
                            "2027-01-15T12:60:00Z", "+027-01-15T12:34:56Z", "2027-01-15T12:34:56z",
                            "1798000000"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_utc_time(bad));
    }
}

TEST(SignedTerms, ExpiryHoldsUntilTheSkewIsUsedUp) {
    const auto now = at("2027-02-02T08:30:00Z");
    struct Case {
        std::string comment;
        std::string refusal;  // empty: accepted
    };
    // With ten minutes of skew, an expiry of 08:20:00 still passes at 08:30:00 and 08:19:59 does
    // not: the limit itself is accepted.
    const Case cases[] = {
        {"expires:2027-05-01T00:00:00Z", ""},
        {"expires:2027-02-02T08:30:00Z", ""},
        {"expires:" + utc_time_text(now - allowed_clock_skew), ""},
        {"expires:" + utc_time_text(now - allowed_clock_skew - 1s),
         "update_info.inf: the signed manifest expired on 2027-02-02T08:19:59Z (this machine's "
         "clock says 2027-02-02T08:30:00Z): the server may be holding back updates"},
        {"timestamp:1 file:update_info.inf expires:2027-01-15T12:00:00Z product:Acme",
         "update_info.inf: the signed manifest expired on 2027-01-15T12:00:00Z (this machine's "
         "clock says 2027-02-02T08:30:00Z): the server may be holding back updates"},
        {"timestamp:1\tfile:update_info.inf\thashed",
         "update_info.inf: the signed manifest carries no expiry (its trusted comment has no "
         "\"expires:\" field)"},
        {"expires:2027-05-01",
         "update_info.inf: the signed manifest's expiry \"2027-05-01\" is not a UTC time such as "
         "2027-01-15T12:00:00Z"},
        {"expires:2027-05-01T00:00:00Z expires:2020-01-01T00:00:00Z",
         "update_info.inf: the trusted comment holds more than one \"expires:\" field"},
    };
    // The refusal text above spells out 08:19:59, so it too holds only for a skew of ten minutes.
    EXPECT_EQ(allowed_clock_skew, 10min) << "the README states it";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        EXPECT_EQ(refusal([&] { check_expiry("update_info.inf", c.comment, now); }), c.refusal);
    }
}

TEST(SignedTerms, ProductMustMatchWhenTheBuildNamesOne) {
    struct Case {
        const char* comment;
        const char* product;  // as built
        std::string refusal;  // empty: accepted
    };
    // An empty built-in product turns the check off, even for a comment that names one. Otherwise
    // the field must be there and match exactly, case included: "acme" is not "Acme".
    const Case cases[] = {
        {"expires:2027-05-01T00:00:00Z product:Acme", "Acme", ""},
        {"product:Other", "", ""},
        {"expires:2027-05-01T00:00:00Z", "", ""},
        {"product:Other", "Acme",
         "update_info.inf: the signed manifest is for the product \"Other\", this updater is "
         "built for \"Acme\""},
        {"product:acme", "Acme",
         "update_info.inf: the signed manifest is for the product \"acme\", this updater is "
         "built for \"Acme\""},
        {"expires:2027-05-01T00:00:00Z", "Acme",
         "update_info.inf: the signed manifest names no product (its trusted comment has no "
         "\"product:\" field), this updater is built for \"Acme\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        EXPECT_EQ(refusal([&] { check_product("update_info.inf", c.comment, c.product); }),
                  c.refusal);
    }
}
