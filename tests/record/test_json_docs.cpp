/*
 * Checks how the updater's JSON files are turned into text, read and written back. The two readers
 * treat bad input differently: read_record gives an empty object, while read_manifest throws an
 * error that names the file. write_record takes what read_record returned and sets the version in
 * it, so a record that could not be read is replaced by one holding the version alone. That is why
 * keep_unreadable_record, tested last, has to copy such a file before it is rewritten. Both
 * readers share the nesting limit of 64 levels, and each has a size limit.
 */
#include "updater/record/json_docs.h"

#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "updater/platform/fs_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The cast matters where char is signed: the byte 0xC3 would be -61 there, and the comparison
// would let it pass. An empty text counts as ASCII.
bool is_pure_ascii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(RecordText, WritesOneAsciiLineWithFixedSeparators) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"{}", "{}"},
        {"[]", "[]"},
        {R"({"z":1,"a":2,"m":3})", R"({"z": 1, "a": 2, "m": 3})"},
        {R"({"a":{"b":[1,[2,{}],[]],"c":{"d":{}}},"e":[{"f":[]}]})",
         R"({"a": {"b": [1, [2, {}], []], "c": {"d": {}}}, "e": [{"f": []}]})"},
        {R"({"f":2.5,"g":1.0,"h":1e100,"i":-0.5,"t":true,"u":false,"n":null})",
         R"({"f": 2.5, "g": 1.0, "h": 1e+100, "i": -0.5, "t": true, "u": false, "n": null})"},
        {R"([-42,0,9223372036854775807,-9223372036854775808,18446744073709551615])",
         R"([-42, 0, 9223372036854775807, -9223372036854775808, 18446744073709551615])"},
        {"{\"\xC3\xA9t\xC3\xA9\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}",
         R"({"\u00e9t\u00e9": "caf\u00e9 \ud83d\ude00"})"},
        {R"(["q\"b\\s/\n\t\r\b\f\u0001\u001f\u007f"])",
         R"(["q\"b\\s/\n\t\r\b\f\u0001\u001f\u007f"])"},
        // Parser limits we live with: -0 is read as the integer 0, an integer beyond 64 bits as
        // a double, and an exponent makes a double.
        {"[-0,123456789012345678901234567890,1E2]", "[0, 1.2345678901234568e+29, 100.0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const Json value = Json::parse(c.input);
        const std::string text = record_text(value);
        EXPECT_EQ(text, c.expected);
        EXPECT_TRUE(is_pure_ascii(text));
        // The text must read back as the same value, so neither the escapes nor the shortened
        // doubles lose anything.
        EXPECT_EQ(Json::parse(text), value);
    }
}

// Content that does not parse as a whole counts as no record. A list or a number is valid JSON and
// comes back as it is; write_record is the one that refuses it.
TEST(RecordRead, GivesAnEmptyObjectForAnythingButJson) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file
        Json expected;
    };
    const Case cases[] = {
        {"absent", std::nullopt, Json::object()},
        {"empty", "", Json::object()},
        {"not JSON", "version=3\n", Json::object()},
        {"trailing text", R"({"version": 3} x)", Json::object()},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\": 3}", Json::object()},
        {"invalid UTF-8", "{\"version\": 3, \"name\": \"a\xFF\"}", Json::object()},
        {"list", "[1, 2]", Json::array({1, 2})},
        {"number", "7", Json(7)},
        {"object", R"({"name": "x", "version": 3, "extra": {"k": [true]}})",
         Json::parse(R"({"name": "x", "version": 3, "extra": {"k": [true]}})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const fs::path path = dir / "registration.inf";
        // Without content the file is not created, which keeps "absent" apart from "empty", where
        // a file of no bytes exists.
        if (c.content) {
            write_file(path, *c.content);
        }
        EXPECT_EQ(read_record(utf8_text(path)), c.expected);
    }
}

// A path that exists but is not a file gives the same result as an absent one, not an exception.
TEST(RecordRead, GivesAnEmptyObjectForAFolder) {
    const TempDir dir;
    EXPECT_EQ(read_record(dir.str()), Json::object());
}

TEST(RecordWrite, SetsTheVersionAndReplacesTheFile) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // nullopt: no file
        const char* after;
    };
    // An existing version changes where it stands, and a missing one is added at the end; the
    // other members keep their order and values. In the last three cases there is nothing readable
    // to keep, so the version is the whole result.
    const Case cases[] = {
        {"version in place", R"({"name":"x","version":3,"extra":[1,{"a":null}]})",
         R"({"name": "x", "version": 12, "extra": [1, {"a": null}]})"},
        {"version appended", "{\"name\": \"\xC3\xA9\", \"n\": 2.5}",
         R"({"name": "\u00e9", "n": 2.5, "version": 12})"},
        {"absent", std::nullopt, R"({"version": 12})"},
        {"not JSON", "garbage", R"({"version": 12})"},
        {"byte-order mark", "\xEF\xBB\xBF{\"name\": \"x\"}", R"({"version": 12})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        // A non-ASCII folder name: paths travel as UTF-8.
        const fs::path folder = dir.path() / fs_path("dossier-\xC3\xA9");
        fs::create_directory(folder);
        const std::string path = utf8_text(folder / "registration.inf");
        if (c.before) {
            write_file(fs_path(path), *c.before);
        }
        // The record goes straight from the reader to the writer, so "garbage" arrives as an empty
        // object and is overwritten without an error.
        write_record(path, read_record(path), 12);
        const std::string after = read_file(fs_path(path));
        EXPECT_EQ(after, c.after);
        EXPECT_TRUE(is_pure_ascii(after));
        // The record is the only name in the folder, so writing leaves no temporary file beside
        // it.
        EXPECT_EQ(names_in(folder), std::set<std::string>{"registration.inf"});
    }
}

// A list, a number or a text has no members, so there is nowhere to set a version. The refusal
// must come before the file is touched.
TEST(RecordWrite, RefusesARecordThatIsNotAnObject) {
    for (const std::string before : {"[1, 2]", "7", "\"text\""}) {
        SCOPED_TRACE(before);
        const TempDir dir;
        const fs::path path = dir / "registration.inf";
        write_file(path, before);
        const Json record = read_record(utf8_text(path));
        // The exception is caught by hand because its message is checked too: it has to contain
        // the path.
        try {
            write_record(utf8_text(path), record, 12);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(utf8_text(path)), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(read_file(path), before);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"registration.inf"});
    }
}

TEST(ManifestRead, ReadsTheWholeObject) {
    const TempDir dir;
    const fs::path path = dir / "update_info.inf";
    write_file(path, R"({"version": 4, "files": ["a.zip", "b c.zip"], "note": "x"})");
    const Json manifest = read_manifest(utf8_text(path));
    EXPECT_EQ(manifest.at("version"), 4);
    EXPECT_EQ(manifest.at("files"), Json::array({"a.zip", "b c.zip"}));
}

// Unlike a record, a manifest that is absent or does not parse is an error. The message must hold
// both the path and the reason.
TEST(ManifestRead, FailuresNameTheFile) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file
        const char* description;
    };
    const Case cases[] = {
        {"absent", std::nullopt, "cannot open "},
        {"empty", "", " is not JSON: "},
        {"not JSON", "version=4", " is not JSON: "},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\": 4, \"files\": []}", " is not JSON: "},
        {"invalid UTF-8", "{\"version\": 4, \"files\": [\"\xC3\"]}", " is not JSON: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string path = utf8_text(dir / "update_info.inf");
        if (c.content) {
            write_file(fs_path(path), *c.content);
        }
        try {
            read_manifest(path);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find(path), std::string::npos) << what;
            EXPECT_NE(what.find(c.description), std::string::npos) << what;
        }
    }
}

namespace {

// {"version": [[...]], "files": []} with `levels` nested lists around 1.
std::string nested_manifest(std::size_t levels) {
    // The outer object is a level of its own: nested_manifest(63) is 64 deep and
    // nested_manifest(64) is 65. "files" comes after the nested lists, so a test that finds it
    // knows the reader got through them.
    return R"({"version": )" + std::string(levels, '[') + "1" + std::string(levels, ']') +
           R"(, "files": []})";
}

// The deepest JSON the reader takes: 64 lists or objects, one inside the other.
constexpr std::size_t deepest = 64;

}  // namespace

// The depths go from far beyond the limit to one level over it. Each must end in an exception a
// caller can catch, with the path and the limit in its message.
TEST(ManifestRead, RefusesNestingDeeperThanTheLimitWithoutCrashing) {
    // 100,000 levels overflowed the stack; 65 levels, the outer object included, is refused.
    for (const std::size_t levels : {std::size_t{100'000}, std::size_t{1'000}, deepest}) {
        SCOPED_TRACE(levels);
        const TempDir dir;
        const std::string path = utf8_text(dir / "update_info.inf");
        write_file(fs_path(path), nested_manifest(levels));
        try {
            read_manifest(path);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find(path), std::string::npos) << what;
            EXPECT_NE(what.find("nested deeper than 64 levels"), std::string::npos) << what;
        }
    }
}

TEST(ManifestRead, TakesNestingUpToTheLimit) {
    const TempDir dir;
    const std::string path = utf8_text(dir / "update_info.inf");
    // 63 lists inside the outer object make exactly 64 levels, the deepest that is accepted.
    write_file(fs_path(path), nested_manifest(deepest - 1));

    EXPECT_EQ(read_manifest(path).at("files"), Json::array());
}

TEST(ManifestRead, RefusesAFileLargerThanTheManifestLimit) {
    const TempDir dir;
    const std::string path = utf8_text(dir / "update_info.inf");
    // Blanks after the object are still valid JSON, so only the size can be the reason for the
    // refusal. The padding alone fills the limit, and the object puts the file 27 bytes over it.
    const std::string padding(manifest_max_bytes, ' ');
    write_file(fs_path(path), R"({"version": 1, "files": []})" + padding);
    try {
        read_manifest(path);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("larger than 1048576 bytes"), std::string::npos)
            << error.what();
    }
}

namespace {

// A valid record of exactly `size` bytes: the version and a long text member.
std::string record_of_size(std::size_t size) {
    const std::string head = R"({"version": 7, "note": ")";
    const std::string tail = R"("})";
    // Head and tail take 24 and 2 bytes, so a size of 100 gets 74 times x. The size must be at
    // least 26: below that the unsigned subtraction wraps round to a huge length.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

}  // namespace

TEST(RecordRead, ReadsARecordOfExactlyTheLimit) {
    const TempDir dir;
    const fs::path path = dir / "registration.inf";
    write_file(path, record_of_size(record_max_bytes));
    // Guards the test itself: a file even one byte shorter would pass below without touching the
    // limit.
    ASSERT_EQ(fs::file_size(path), record_max_bytes);

    EXPECT_EQ(read_record(utf8_text(path)).at("version"), 7);
}

// One byte more than the size accepted above. The text is still valid JSON, so the size alone
// turns it into an empty object.
TEST(RecordRead, ARecordLargerThanTheLimitIsNoRecord) {
    const TempDir dir;
    const fs::path path = dir / "registration.inf";
    write_file(path, record_of_size(record_max_bytes + 1));

    // Not compared with an empty object: a failure would print a mebibyte.
    const Json record = read_record(utf8_text(path));
    EXPECT_TRUE(record.is_object() && record.empty()) << "read, with " << record.size()
                                                      << " members";
}

// The manifest's depth limit holds here too, but going over it gives an empty object and no
// exception. At 64 levels the record is read to its end, as the "files" member shows.
TEST(RecordRead, NestingDeeperThanTheLimitIsNoRecord) {
    for (const std::size_t levels : {std::size_t{100'000}, deepest}) {
        SCOPED_TRACE(levels);
        const TempDir dir;
        const fs::path path = dir / "registration.inf";
        write_file(path, nested_manifest(levels));
        EXPECT_EQ(read_record(utf8_text(path)), Json::object());
    }
    const TempDir dir;
    const fs::path path = dir / "registration.inf";
    write_file(path, nested_manifest(deepest - 1));
    EXPECT_TRUE(read_record(utf8_text(path)).contains("files"));
}

// Nothing is copied when there is no record or when it reads well. Otherwise the bytes are copied
// to a new name, which is returned.
TEST(UnreadableRecord, IsKeptBesideItBeforeItIsRewrittenAndNothingElseIs) {
    const TempDir dir;
    const std::string record = (dir / "registration.inf").string();
    EXPECT_FALSE(keep_unreadable_record(record)) << "no record";

    write_file(dir / "registration.inf", R"({"version": 3, "licence": "K-1"})");
    EXPECT_FALSE(keep_unreadable_record(record)) << "a record that reads";

    struct Case {
        const char* name;
        std::string bytes;
    };
    // read_record gives an empty object for each of these, so the next write would lose the
    // licence or the owner. In the second, EB is a letter in Latin-1 but in UTF-8 opens a sequence
    // that the quote after it breaks.
    const Case cases[] = {
        {"saved with a byte-order mark", "\xEF\xBB\xBF{\"version\": 3, \"licence\": \"K-1\"}"},
        {"a Latin-1 byte", "{\"version\": 3, \"owner\": \"Zo\xEB\"}"},
        {"not JSON", "version=3\nlicence=K-1\n"},
    };
    // Counts across the cases, which share one folder. The copies are named .unreadable, then
    // .unreadable-2 and .unreadable-3.
    int kept = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "registration.inf", c.bytes);
        const std::optional<std::string> copy = keep_unreadable_record(record);
        ++kept;
        const std::string expected =
            record + ".unreadable" + (kept == 1 ? "" : "-" + std::to_string(kept));
        // Must stop the test on failure, since the next lines dereference `copy`.
        ASSERT_TRUE(copy);
        EXPECT_EQ(*copy, expected) << "an earlier copy is never overwritten";
        EXPECT_EQ(read_file(*copy), c.bytes);
        EXPECT_EQ(read_file(dir / "registration.inf"), c.bytes) << "the record itself stays";
    }
}
