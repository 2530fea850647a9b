#include "json_docs.h"

#include "updater/files/atomic_file.h"
#include "updater/files/file_read.h"
#include "updater/files/regular_file_stream.h"
#include "updater/platform/file_times.h"
#include "updater/platform/fs_path.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

// Numbers go through nlohmann's parser, which has two quirks we accept: an integer too large
// for 64 bits is read as a double, so its digits are lost and it is written back in the
// shortest form of that double (123456789012345678901234567890 -> 1.2345678901234568e+29),
// and "-0" is read as the integer 0 and written back as 0.

namespace {

// Deeper nesting is refused: no manifest or record needs it, and copying a value nested
// thousands of levels deep recurses until the stack overflows.
constexpr int max_depth = 64;

class TooDeep : public std::runtime_error {
public:
    TooDeep() : std::runtime_error("nested deeper than " + std::to_string(max_depth) + " levels") {}
};

// Parses the whole text as one JSON value. Throws Json::parse_error or TooDeep.
Json parse_bounded(const std::string& bytes) {
    const Json::parser_callback_t refuse_deep = [](int depth, Json::parse_event_t event, Json&) {
        // `depth` counts the lists and objects already open around this one.
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= max_depth) {
            throw TooDeep();
        }
        return true;
    };
    return Json::parse(bytes, refuse_deep);
}

// nlohmann skips a UTF-8 byte-order mark on its own; a file starting with one is not ours.
bool starts_with_bom(const std::string& bytes) { return bytes.starts_with("\xEF\xBB\xBF"); }

// Asked before reading, so a huge file is not read at all. A size that cannot be asked
// (a folder, a missing file) is left to the read, which fails on its own.
bool larger_than_a_record(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(fs_path(path), error);
    return !error && size > record_max_bytes;
}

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

namespace {

// The record as read_record reads it; nothing when it is absent or unreadable.
std::optional<Json> parse_record(const std::string& path) {
    if (larger_than_a_record(path)) {
        return std::nullopt;
    }
    std::string reason;
    // The limit holds also when the file grew since its size was asked.
    const std::optional<std::string> bytes = read_file_bytes(path, reason, record_max_bytes);
    if (!bytes || bytes->size() > record_max_bytes || starts_with_bom(*bytes)) {
        return std::nullopt;
    }
    try {
        return parse_bounded(*bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// "<path>.unreadable", or with "-2", "-3"... when an earlier one is kept already.
std::string free_keeping_name(const std::string& path) {
    std::string name = path + ".unreadable";
    for (int n = 2; std::filesystem::exists(fs_path(name)); ++n) {
        name = path + ".unreadable-" + std::to_string(n);
    }
    return name;
}

// Copies the record's bytes to `kept` through one opened handle, with the record's times:
// a record swapped for a FIFO since it was looked at is not waited for, and nothing but a
// regular file's bytes is kept. Returns false, writing nothing, when it is no regular file.
bool copy_record_bytes(const std::string& path, const std::string& kept) {
    RegularFileStream in(path);
    if (!in) {
        return false;
    }
    // Reading moves the record's access time, so its times are taken first.
    const FileTimes times = read_file_times(path);
    AtomicFile copy(kept);
    char buffer[65536];
    errno = 0;
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        copy.write(std::string_view(buffer, static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad()) {
        throw std::system_error(errno, std::generic_category(), "cannot read " + path);
    }
    copy.commit();
    set_file_times(kept, times);
    return true;
}

}  // namespace

Json read_record(const std::string& path) { return parse_record(path).value_or(Json::object()); }

std::optional<std::string> keep_unreadable_record(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(fs_path(path), error) || parse_record(path)) {
        return std::nullopt;
    }
    const std::string kept = free_keeping_name(path);
    if (!copy_record_bytes(path, kept)) {
        return std::nullopt;
    }
    return kept;
}

Json read_manifest(const std::string& path) {
    std::string reason;
    const std::optional<std::string> bytes = read_file_bytes(path, reason, manifest_max_bytes);
    if (!bytes) {
        throw std::runtime_error(reason);
    }
    if (bytes->size() > manifest_max_bytes) {
        throw std::runtime_error(path + " is larger than " + std::to_string(manifest_max_bytes) +
                                 " bytes: not an update manifest");
    }
    if (starts_with_bom(*bytes)) {
        throw std::runtime_error(path + " is not JSON: it starts with a byte-order mark");
    }
    try {
        return parse_bounded(*bytes);
    } catch (const Json::parse_error& error) {
        throw std::runtime_error(path + " is not JSON: " + error.what());
    } catch (const TooDeep& error) {
        throw std::runtime_error(path + " is not an update manifest: " + error.what());
    }
}

std::string record_text(const Json& record) {
    std::string text;
    append_text(text, record);
    return text;
}

void write_record(const std::string& path, Json record, const Json& version) {
    if (!record.is_object()) {
        throw std::runtime_error("cannot set the version in " + path +
                                 ": the record is JSON of type " + std::string(record.type_name()) +
                                 ", not an object");
    }
    // operator[] of the ordered object keeps an existing member in its place.
    record["version"] = version;
    const std::string text = record_text(record);
    AtomicFile file(path);
    file.write(text);
    file.commit();
}
