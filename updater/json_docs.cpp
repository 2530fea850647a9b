#include "json_docs.h"

#include "atomic_file.h"
#include "fs_path.h"

#include <cerrno>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

// Numbers go through nlohmann's parser, which has two quirks we accept: an integer too large
// for 64 bits is read as a double, so its digits are lost and it is written back in the
// shortest form of that double (123456789012345678901234567890 -> 1.2345678901234568e+29),
// and "-0" is read as the integer 0 and written back as 0.

namespace {

// The whole file, or nullopt with `reason` set when it cannot be opened or read.
std::optional<std::string> read_bytes(const std::string& path, std::string& reason) {
    errno = 0;
    std::ifstream in(fs_path(path), std::ios::binary);
    if (!in) {
        const int error = errno;
        reason = "cannot open " + path + ": " +
                 (error != 0 ? std::generic_category().message(error) : "unknown error");
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    // A folder opens on POSIX and fails only here.
    if (in.bad()) {
        const int error = errno;
        reason = "cannot read " + path + ": " +
                 (error != 0 ? std::generic_category().message(error) : "unknown error");
        return std::nullopt;
    }
    return bytes;
}

// nlohmann skips a UTF-8 byte-order mark on its own; a file starting with one is not ours.
bool starts_with_bom(const std::string& bytes) { return bytes.starts_with("\xEF\xBB\xBF"); }

void append_text(std::string& out, const Json& value) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) {
                out += ", ";
            }
            first = false;
            out += Json(key).dump(-1, ' ', true);
            out += ": ";
            append_text(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const Json& element : value) {
            if (!first) {
                out += ", ";
            }
            first = false;
            append_text(out, element);
        }
        out += ']';
    } else {
        // A scalar has no separators, so nlohmann's form is ours: integers as read, doubles in
        // the shortest form that reads back the same, strings with every non-ASCII character
        // as a lowercase \uXXXX escape.
        out += value.dump(-1, ' ', true);
    }
}

}  // namespace

Json read_record(const std::string& path) {
    std::string reason;
    const std::optional<std::string> bytes = read_bytes(path, reason);
    if (!bytes || starts_with_bom(*bytes)) {
        return Json::object();
    }
    Json record = Json::parse(*bytes, nullptr, false);
    return record.is_discarded() ? Json::object() : record;
}

Json read_manifest(const std::string& path) {
    std::string reason;
    const std::optional<std::string> bytes = read_bytes(path, reason);
    if (!bytes) {
        throw std::runtime_error(reason);
    }
    if (starts_with_bom(*bytes)) {
        throw std::runtime_error(path + " is not JSON: it starts with a byte-order mark");
    }
    try {
        return Json::parse(*bytes);
    } catch (const Json::parse_error& error) {
        throw std::runtime_error(path + " is not JSON: " + error.what());
    }
}

std::string record_text(const Json& record) {
    std::string text;
    append_text(text, record);
    return text;
}

void write_record(const std::string& path, Json record, const Json& version) {
    if (!record.is_object()) {
        throw std::runtime_error("cannot set the version in " + path + ": the record is JSON of type " +
                                 std::string(record.type_name()) + ", not an object");
    }
    // operator[] of the ordered object keeps an existing member in its place.
    record["version"] = version;
    const std::string text = record_text(record);
    AtomicFile file(path);
    file.write(text);
    file.commit();
}
