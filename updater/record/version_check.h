#pragma once

#include "json_docs.h"

#include <stdexcept>
#include <string>

// The two versions cannot be compared. The description says why; for a missing member it is
// the member's name.
class VersionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the manifest offers a newer version than the record holds. Numbers compare by
// value, texts by character codes. Throws VersionError for anything else: a record that is
// not an object, a side without "version", a number against a text.
bool offered_is_newer(const Json& record, const Json& manifest);

// The offered version as a decimal whole number. Throws VersionError when the manifest has
// no version or it is not a number.
std::string offered_version_text(const Json& manifest);
