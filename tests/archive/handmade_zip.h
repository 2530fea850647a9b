#pragma once

#include <string>
#include <utility>
#include <vector>

// ZIP archives laid out byte by byte, for layouts that neither libzip nor the zip tool makes
// on request.

// Stored members in the ZIP64 form throughout: each header's sizes and offset are 0xFFFFFFFF
// with the values in a ZIP64 extra field, and the end record's counts are saturated and point
// through the ZIP64 locator to a ZIP64 end record.
std::string zip64_stored_archive(const std::vector<std::pair<std::string, std::string>>& members);

// An archive holding no member: the end record alone.
std::string empty_zip_archive();

// `archive` (without a comment, and its central directory right before its end record) with
// its first central directory entry listed twice, the copy under another name: two members
// that share one local header and its data.
std::string with_first_entry_repeated(const std::string& archive);
