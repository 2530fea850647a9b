// Writing an archive index: for archives as libzip, the zip tool and other writers lay them
// out, the index read back describes the archive byte for byte; an archive that cannot be
// indexed leaves no index behind.

#include "updater/archive/archive_index.h"

#include "archive/archive_index_check.h"
#include "archive/handmade_zip.h"

#include "support/file_tree.h"
#include "support/process.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A folder for the zip tool: text that deflates, bytes that do not (zip stores them), an
// empty file and a nested folder.
fs::path make_folder(const fs::path& root) {
    // The caller's archive is written in `root`, beside this folder and not inside it, so `zip -r
    // .` run in the folder does not meet its own output.
    const fs::path folder = root / "product";
    fs::create_directories(folder / "data" / "nested");
    write_file(folder / "readme.txt", compressible_text(300));
    write_file(folder / "data" / "random.bin", random_bytes(20'000));
    write_file(folder / "data" / "nested" / "empty", "");
    write_file(folder / "data" / "nested" / "small.txt", "small\n");
    return folder;
}

// Runs a shell command in the folder for the zip tool, which must succeed.
void shell(const fs::path& folder, const std::string& command) {
    // Run through a shell because the commands use pipes and redirections. The status of a pipe is
    // that of its last command, so in `zip | cat` it is cat's that is checked here.
    const ProcessResult result = run_process({"/bin/sh", "-c", command}, folder);
    // A failed ASSERT returns from this function alone; the caller has to ask for the failure
    // itself.
    ASSERT_EQ(result.status, 0) << command << "\n" << result.err;
}

struct ArchiveCase {
    const char* name;
    // Makes the archive at the path.
    std::function<void(const fs::path& root, const fs::path& archive)> make;
    // Bytes the archive must hold, so that the case is the layout it claims to be.
    std::string must_hold = "";
};

// Each case lays out the parts around the members' data differently: headers, descriptors, extra
// fields, the directory and its end record. The index has to account for each byte of them.
const ArchiveCase archive_cases[] = {
    {"libzip: deflated, stored, empty and folder members",
     [](const fs::path&, const fs::path& archive) {
         ZipMemberSpec stored = zip_member("stored.bin", random_bytes(3'000));
         // Stored members keep their bytes as they are, so this archive mixes both methods, each
         // with an empty member as well.
         stored.stored = true;
         ZipMemberSpec stored_empty = zip_member("stored-empty", "");
         stored_empty.stored = true;
         write_zip(archive, {zip_member("text.txt", compressible_text(500)), stored,
                             zip_member("empty", ""), zip_member("folder/", ""), stored_empty,
                             zip_member("folder/last.txt", "last")});
     }},
    {"zip: a folder, deflated where it helps",
     [](const fs::path& root, const fs::path& archive) {
         shell(make_folder(root), "zip -q -r '" + archive.string() + "' .");
     }},
    {"zip -0: every member stored",
     [](const fs::path& root, const fs::path& archive) {
         shell(make_folder(root), "zip -q -0 -r '" + archive.string() + "' .");
     }},
    {"zip to a pipe: data descriptors after each member's data",
     [](const fs::path& root, const fs::path& archive) {
         // Output to a pipe cannot be rewound to fill in the local header, so each member's CRC-32
         // and sizes follow its data in a descriptor. Those bytes lie between members and belong
         // to the literal bytes.
         shell(make_folder(root), "zip -q -r - . | cat > '" + archive.string() + "'");
     },
     "PK\x07\x08"},
    {"zip -fz: a ZIP64 end record and locator",
     [](const fs::path& root, const fs::path& archive) {
         shell(make_folder(root), "zip -q -fz -r '" + archive.string() + "' .");
     },
     std::string("PK\x06\x06", 4)},
    {"zip from standard input to a pipe: ZIP64 and a data descriptor",
     [](const fs::path& root, const fs::path& archive) {
         // The first dash sends the archive to standard output and the second takes the member
         // from standard input. The size of the input is not known when its header is written.
         shell(root, "seq 1 5000 | zip -q - - | cat > '" + archive.string() + "'");
     },
     "PK\x07\x08"},
    {"a comment holding an end record's signature",
     [](const fs::path& root, const fs::path& archive) {
         const fs::path folder = make_folder(root);
         shell(folder, "zip -q -r '" + archive.string() + "' .");
         // Sets the comment in a second run, with the text read from standard input. A search for
         // the end record from the back of the file meets this signature first, and enough text
         // follows it for a whole record to seem to fit.
         shell(folder, "printf 'PK\\005\\006 a signature in the comment, 22 bytes and more' | "
                       "zip -q -z '" + archive.string() + "'");
     },
     "PK\x05\x06 a signature"},
    {"a stub before the archive, its offsets adjusted (zip -A)",
     [](const fs::path& root, const fs::path& archive) {
         const fs::path folder = make_folder(root);
         // The stub is 17 bytes long, so every offset recorded in plain.zip is 17 too low once it
         // stands in front. `zip -A` corrects them in place.
         shell(folder, "zip -q -r ../plain.zip . && { printf '#!/bin/sh\\nexit 0\\n'; cat "
                       "../plain.zip; } > '" + archive.string() + "' && zip -q -A '" +
                           archive.string() + "'");
     },
     "#!/bin/sh"},
    {"ZIP64 throughout: sizes and offsets in ZIP64 extra fields",
     [](const fs::path&, const fs::path& archive) {
         write_file(archive, zip64_stored_archive({{"first.txt", "first"},
                                                   {"empty", ""},
                                                   {"random.bin", random_bytes(5'000)}}));
     }},
    {"no members", [](const fs::path&, const fs::path& archive) {
         write_file(archive, empty_zip_archive());
     }},
};

TEST(ArchiveIndexWrite, TheIndexDescribesTheArchiveByteForByte) {
    for (const ArchiveCase& c : archive_cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const fs::path archive = dir / "update.zip";
        c.make(dir.path(), archive);
        // A failure inside `make` does not stop this function, and the checks below would then run
        // on an archive that was not made properly.
        if (HasFatalFailure()) {
            return;
        }
        if (!c.must_hold.empty()) {
            // Guards against a zip tool that lays the archive out in another way, which would let
            // the case pass without testing its layout.
            ASSERT_NE(read_file(archive).find(c.must_hold), std::string::npos)
                << "the archive is not laid out as the case says";
        }
        ASSERT_NO_THROW(write_archive_index(archive.string(), (dir / "update.zip.index").string()));
        expect_index_describes(archive, dir / "update.zip.index");
    }
}

// Memberless gaps and ends: the literal bytes are exactly what lies outside the members' data.
TEST(ArchiveIndexWrite, TheLiteralBytesAreTheHeadersAndTheDirectory) {
    const TempDir dir;
    ZipMemberSpec member = zip_member("a.bin", random_bytes(1'000));
    // Stored, so that the member's content can be compared directly with the archive's bytes.
    member.stored = true;
    write_zip(dir / "a.zip", {member});
    write_archive_index((dir / "a.zip").string(), (dir / "a.zip.index").string());

    const ArchiveIndex index = read_archive_index((dir / "a.zip.index").string());
    const std::string archive = read_file(dir / "a.zip");
    ASSERT_EQ(index.members.size(), 1u);
    // A local header is 30 fixed bytes, then the name, here 5 bytes, then an extra field. Byte 28
    // holds the low byte of the extra field's length, so the data's start is worked out without
    // the index.
    EXPECT_EQ(index.members[0].offset, 30u + 5u + archive[28]) << "after the local header";
    EXPECT_EQ(archive.substr(index.members[0].offset, 1'000), member.content);
    // Takes everything from the literal offset to the end of the index, so this also shows that
    // nothing follows the literal bytes. They are the archive with the member's 1,000 bytes cut
    // out.
    EXPECT_EQ(read_file(dir / "a.zip.index").substr(index.literal_offset),
              archive.substr(0, index.members[0].offset) + archive.substr(index.members[0].offset + 1'000));
}

TEST(ArchiveIndexWrite, AnArchiveThatCannotBeIndexedLeavesNoIndex) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& archive)> make;
        std::string message;
    };
    // Two members, so that repeating the first entry or breaking the first header leaves an
    // otherwise ordinary archive. The cases capture it by reference, and it outlives them.
    const std::string good = zip_bytes({zip_member("zeta.txt", compressible_text(50)),
                                        zip_member("b.txt", "b")});
    const Case cases[] = {
        {"a missing archive", [](const fs::path&) {}, "update.zip: "},
        {"a text file", [](const fs::path& archive) { write_file(archive, "not a zip\n"); },
         "update.zip: "},
        {"an archive cut short",
         [&good](const fs::path& archive) { write_file(archive, good.substr(0, good.size() - 5)); },
         "update.zip: "},
        {"two members sharing one local header and its data",
         [&good](const fs::path& archive) { write_file(archive, with_first_entry_repeated(good)); },
         "members' data overlap at byte"},
        {"an index larger than its archive allows: 2,000 empty members",
         [](const fs::path& archive) {
             // Members without data make the whole archive literal bytes. The index would hold all
             // of it plus 60 + 2,000 * 52 = 104,060 bytes, well over half the archive.
             std::vector<ZipMemberSpec> members;
             for (int i = 0; i < 2'000; ++i) {
                 members.push_back(zip_member("m" + std::to_string(i), ""));
                 members.back().stored = true;
             }
             write_zip(archive, members);
         },
         "update.zip: its index would be "},
        {"a local header that is not one",
         [&good](const fs::path& archive) {
             std::string bytes = good;
             // Spoils the signature of the first local header and leaves the central directory
             // intact, so the fault shows when the local header itself is looked at.
             bytes[0] = 'X';
             write_file(archive, bytes);
         },
         "no local header at byte 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const fs::path archive = dir / "update.zip";
        c.make(archive);
        // An earlier index stands at the destination, because a failed run must neither remove nor
        // change it.
        write_file(dir / "update.zip.index", "the index published before");
        // Taken after the archive and the old index are in place, so that any other name found
        // later, such as a temporary file, came from the failed run.
        const std::set<std::string> before = names_in(dir.path());
        try {
            write_archive_index(archive.string(), (dir / "update.zip.index").string());
            ADD_FAILURE() << "indexed without complaint";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_EQ(names_in(dir.path()), before) << "a file was left behind";
        EXPECT_EQ(read_file(dir / "update.zip.index"), "the index published before");
    }
}

TEST(ArchiveIndexWrite, AnIndexThatCannotBeWrittenLeavesNothing) {
    const TempDir dir;
    write_zip(dir / "update.zip", {zip_member("a.txt", "a")});
    // The destination's folder does not exist. The call must fail without creating it, as the
    // names checked next show.
    EXPECT_THROW(write_archive_index((dir / "update.zip").string(),
                                     (dir / "missing" / "update.zip.index").string()),
                 std::runtime_error);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"update.zip"}));
}

}  // namespace
