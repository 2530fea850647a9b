/*
 * Judges the expiry and the product named in a manifest's trusted comment, refusing by exception
 * and returning silently when the term holds. Both checks fetch their field through field_of,
 * which puts the manifest's name before a parsing error. Neither verifies a signature: they take
 * the comment's text as given, so it must have been checked with check_minisign before the result
 * means anything.
 */
#include "signed_terms.h"

#include "minisign.h"
#include "trusted_comment.h"
#include "utc_time.h"

namespace {

// The field names, as the trusted comment carries them.
constexpr std::string_view expires_field = "expires";
constexpr std::string_view product_field = "product";

// Read before anything else: a comment that holds a field twice throws with a description
// that does not yet name the file.
std::optional<std::string> field_of(const std::string& manifest_name, const std::string& comment,
                                    std::string_view name) {
    try {
        return trusted_field(comment, name);
    } catch (const SignatureError& failure) {
        throw SignatureError(manifest_name + ": " + failure.what());
    }
}

}  // namespace

void check_expiry(const std::string& manifest_name, const std::string& trusted_comment,
                  std::chrono::system_clock::time_point now) {
    const std::optional<std::string> expires = field_of(manifest_name, trusted_comment, expires_field);
    if (!expires) {
        throw SignatureError(manifest_name +
                             ": the signed manifest carries no expiry (its trusted comment has "
                             "no \"expires:\" field)");
    }
    // An expiry that cannot be read refuses the manifest, just as a missing one does.
    const auto expiry = parse_utc_time(*expires);
    if (!expiry) {
        throw SignatureError(manifest_name + ": the signed manifest's expiry \"" + *expires +
                             "\" is not a UTC time such as 2027-01-15T12:00:00Z");
    }
    // The skew only extends the term: an expiry of 12:00:00 still passes at exactly 12:10:00 and
    // is refused after that.
    if (*expiry + allowed_clock_skew < now) {
        throw SignatureError(manifest_name + ": the signed manifest expired on " +
                             utc_time_text(*expiry) + " (this machine's clock says " +
                             utc_time_text(now) +
                             "): the server may be holding back updates");
    }
}

void check_product(const std::string& manifest_name, const std::string& trusted_comment,
                   const std::string& product) {
    // Returns before the comment is read, so even a doubled "product:" field goes unnoticed here.
    if (product.empty()) {
        return;
    }
    const std::optional<std::string> signed_for =
        field_of(manifest_name, trusted_comment, product_field);
    if (!signed_for) {
        throw SignatureError(manifest_name +
                             ": the signed manifest names no product (its trusted comment has no "
                             "\"product:\" field), this updater is built for \"" +
                             product + "\"");
    }
    // Compared byte for byte, so case counts.
    if (*signed_for != product) {
        throw SignatureError(manifest_name + ": the signed manifest is for the product \"" +
                             *signed_for + "\", this updater is built for \"" + product +
                             "\"");
    }
}
