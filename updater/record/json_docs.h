#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

using Json = nlohmann::ordered_json;

// The installed-version record, "./registration.inf" in the current working folder, and the
// update manifest, update_info.inf, downloaded from the update server.

// A record is a line of a few members; a larger file is not one, and reading it whole would
// take memory without bound.
inline constexpr std::uint64_t record_max_bytes = 1024 * 1024;

// Reads the record. Any failure (absent, unreadable, larger than record_max_bytes, not UTF-8,
// not JSON, a byte-order mark) gives an empty object; nothing is logged. Content that is JSON
// but not an object is kept as parsed.
Json read_record(const std::string& path);

// A record that exists but reads as empty (see read_record) may still hold what a person
// needs, a licence key say. Before such a record is rewritten, its bytes are copied beside it
// to "<path>.unreadable" (or "-2", "-3"... when that name is taken). Returns the copy's path,
// or nothing when there is no file or it reads fine. Throws std::filesystem::filesystem_error
// or std::system_error when the copy cannot be made; the record is then left as it is.
std::optional<std::string> keep_unreadable_record(const std::string& path);

// The manifest is a few hundred bytes; anything larger than this is not one.
inline constexpr std::uint64_t manifest_max_bytes = 1024 * 1024;

// Reads the manifest. Throws on a file that cannot be opened or is not JSON.
Json read_manifest(const std::string& path);

// The record's file content: one line of pure ASCII, ", " and ": " as separators at every
// depth, members in their order, no line end.
std::string record_text(const Json& record);

// Rewrites the record with `version` set: in place when the member exists, as the last member
// otherwise. The new content replaces the file in one step, so the file is always either the
// old record or the new one. Throws when `record` is not an object (the file is left as it
// was) or when the file cannot be written.
void write_record(const std::string& path, Json record, const Json& version);
