#pragma once

#include <optional>
#include <string>
#include <string_view>

// The publisher's terms ride in minisign's trusted comment, which the global signature binds:
// words separated by blanks or tabs, each "name:value" as minisign's own "timestamp:" and
// "file:" are, e.g.
//   timestamp:1765900000 file:update_info.inf expires:2027-01-15T12:00:00Z product:Acme
// Words without a ":" (minisign's "hashed") and unknown names are ignored, so the tool's
// default comment and later fields pass.

// The value of the field `name`, or nothing when the comment has none. Throws SignatureError
// when the field appears more than once: two expiries would leave the reader to guess.
std::optional<std::string> trusted_field(std::string_view comment, std::string_view name);
