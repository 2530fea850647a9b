#pragma once

#include <chrono>
#include <string>

// The terms a publisher signs into the manifest's trusted comment (see trusted_comment.h):
// until when the manifest may be installed, and for which product.

// A machine whose clock runs this much behind or ahead still takes a manifest that expired
// within it. Clocks set by hand are commonly a few minutes off; a longer freeze than this is
// what the expiry is there to catch.
inline constexpr std::chrono::minutes allowed_clock_skew{10};

// Refuses a manifest whose comment names no expiry, names one not written as
// "2027-01-15T12:00:00Z", or names one more than allowed_clock_skew before `now`. Throws
// SignatureError that starts with `manifest_name`, e.g.
//   "update_info.inf: the signed manifest expired on 2027-01-15T12:00:00Z (this machine's
//    clock says 2027-02-02T08:30:00Z): the server may be holding back updates"
// The caller says what the refusal means for its run.
void check_expiry(const std::string& manifest_name, const std::string& trusted_comment,
                  std::chrono::system_clock::time_point now);

// Refuses a manifest whose comment's "product:" differs from `product`, or has none, naming
// both. An empty `product` (the build's UPDATER_PRODUCT left empty) takes any manifest.
void check_product(const std::string& manifest_name, const std::string& trusted_comment,
                   const std::string& product);
