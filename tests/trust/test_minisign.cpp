/*
 * Tests the minisign format from its text lines up to the verdict on a signature. Well-formed and
 * damaged key lines and signature files go through the two parsers, whose errors are compared word
 * for word. Parsed keys and signatures then go to check_minisign, which answers with a verdict.
 * TestSigningKey supplies the signatures, and SignatureParts lets a test change one field after
 * signing while the others stay as they were. The last test exchanges files with the minisign tool
 * in both directions, so that signer and parser cannot agree on a wrong format unnoticed.
 */
#include "updater/trust/minisign.h"

#include "support/signing.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

const std::string manifest = R"({"version": 4, "files": ["update.zip"]})";

// What a parse failure must say; empty when the input must parse.
void expect_parse(const std::function<void()>& parse, const std::string& failure) {
    // An exception of another type is not caught below, so it fails the test even where a failure
    // is expected.
    if (failure.empty()) {
        EXPECT_NO_THROW(parse());
        return;
    }
    try {
        parse();
        ADD_FAILURE() << "parsed, expected: " << failure;
    } catch (const SignatureError& error) {
        EXPECT_EQ(error.what(), failure);
    }
}

// Rebuilds the four lines of a signature file from its parts and puts another text in place of
// one. The index counts from 0 and must be 0 to 3, as nothing checks it. The untrusted line
// already carries its prefix, while the trusted comment is held without one and gets it here.
std::string with_line(const SignatureParts& parts, int index, const std::string& line) {
    std::string lines[] = {parts.untrusted_line, parts.signature_line(),
                           "trusted comment: " + parts.trusted_comment,
                           base64(parts.global_signature)};
    lines[index] = line;
    return lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n";
}

// Puts a carriage return before each line end. The text must have plain line ends, since "\r\n"
// would become "\r\r\n".
std::string crlf(const std::string& text) {
    std::string converted;
    for (const char c : text) {
        converted += c == '\n' ? "\r\n" : std::string(1, c);
    }
    return converted;
}

// Filler for places where only the length matters. It is no real key or signature, so it suits the
// parsers but could not be verified.
std::string bytes(std::size_t count) { return std::string(count, '\x5a'); }

}  // namespace

TEST(MinisignPublicKey, ParsesTheBase64LineAndRefusesAnythingElse) {
    const TestSigningKey signer;
    const std::string good = signer.public_key_line();
    const std::string failure = "not a minisign public key";
    // The text is 2 + 37 + 3 = 42 bytes, the length of a key, and encodes to 56 characters without
    // padding. The last three bytes form a group of their own: fb ff fe splits into the six-bit
    // values 62, 63, 63, 62, which are written "+//+".
    const std::string standard_alphabet = base64("Ed" + bytes(37) + "\xfb\xff\xfe");
    // The same bytes in the URL-safe alphabet, where '-' stands for '+' and '_' for '/'. Length
    // and content are equal, so only the alphabet can be the cause of a refusal.
    std::string url_safe = standard_alphabet;
    std::replace(url_safe.begin(), url_safe.end(), '+', '-');
    std::replace(url_safe.begin(), url_safe.end(), '/', '_');
    // Without these characters the replacement would change nothing, and the two alphabet rows
    // would test the same line.
    ASSERT_NE(standard_alphabet.find("+//+"), std::string::npos) << standard_alphabet;
    struct Case {
        const char* name;
        std::string line;
        std::string failure;
    };
    // A key is 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key itself. The rows
    // with 39 and 41 bytes of filler therefore miss by one each way, and those with 40 get past
    // the length to the algorithm. An empty line is valid base64 for nothing, so it fails by
    // length. In "padding missing" 52 characters are kept and two added, and 54 is not a multiple
    // of four.
    const Case cases[] = {
        {"the key line", good, ""},
        {"empty", "", failure + " (the key line holds 0 bytes, not 42)"},
        {"a trailing line end", good + "\n", failure + " (the key line is not base64)"},
        {"a blank before it", " " + good, failure + " (the key line is not base64)"},
        {"the whole .pub file", "untrusted comment: minisign public key\n" + good,
         failure + " (the key line is not base64)"},
        {"the standard alphabet's '+' and '/'", standard_alphabet, ""},
        {"the URL-safe alphabet", url_safe, failure + " (the key line is not base64)"},
        {"padding missing", good.substr(0, 52) + "QQ",
         failure + " (the key line is not base64)"},
        {"one byte short", base64("Ed" + bytes(39)), failure + " (the key line holds 41 bytes, not 42)"},
        {"one byte long", base64("Ed" + bytes(41)), failure + " (the key line holds 43 bytes, not 42)"},
        {"a signature's algorithm", base64("ED" + bytes(40)),
         failure + " (algorithm \"ED\", expected \"Ed\")"},
        {"an unprintable algorithm", base64(std::string("\x01\x02", 2) + bytes(40)),
         failure + " (algorithm 0x0102, expected \"Ed\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_parse([&] { parse_minisign_public_key(c.line); }, c.failure);
    }
    // Accepting the line is not enough; the id must also be taken from the right bytes.
    const MinisignPublicKey key = parse_minisign_public_key(good);
    EXPECT_EQ(key.key_id, signer.key_id());
}

TEST(MinisignSignature, RefusesMalformedFilesSayingWhy) {
    const TestSigningKey signer;
    const SignatureParts parts = signer.sign_parts(manifest);
    const std::string good = parts.text();
    const std::string failure = "not a minisign signature file";
    // Builds a signature line with a free choice of algorithm and length. With two letters and the
    // 8-byte key id, 64 bytes of signature make the required 74, so 63 gives 73 and 65 gives 75.
    // The signature is filler, which is enough because parsing does not verify it.
    const auto signature_line = [&](const std::string& algorithm, std::size_t signature_bytes) {
        return base64(algorithm + parts.key_id + bytes(signature_bytes));
    };
    struct Case {
        const char* name;
        std::string content;
        std::string failure;
    };
    // Lines are counted by their ends, and a last line without one counts too; one more line end
    // after a complete file therefore makes a fifth, empty line. For "three lines" the search
    // starts before the final line end and finds the one closing line three, which is kept. 74
    // bytes encode to 100 characters with a single '=' at the end, so cutting at 99 removes just
    // the padding. The two zero bytes are built by count, as a literal would end at the first.
    const Case cases[] = {
        {"as minisign writes it", good, ""},
        {"without the last line end", good.substr(0, good.size() - 1), ""},
        {"with CRLF line ends", crlf(good), ""},
        {"empty", "", failure + " (expected 4 lines, found 0)"},
        {"only line ends", "\n\n\n", failure + " (expected 4 lines, found 3)"},
        {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1),
         failure + " (expected 4 lines, found 3)"},
        {"five lines", good + "untrusted comment: more\n", failure + " (expected 4 lines, found 5)"},
        {"an empty line after the last", good + "\n", failure + " (expected 4 lines, found 5)"},
        {"a public key file", "untrusted comment: minisign public key\n" +
                                  signer.public_key_line() + "\n",
         failure + " (expected 4 lines, found 2)"},
        {"no untrusted comment", with_line(parts, 0, "comment: x"),
         failure + " (the first line is not an untrusted comment)"},
        {"no trusted comment", with_line(parts, 2, "untrusted comment: x"),
         failure + " (the third line is not a trusted comment)"},
        {"signature line not base64", with_line(parts, 1, "RUQ!" + parts.signature_line().substr(4)),
         failure + " (the signature line is not base64)"},
        {"signature line without padding",
         with_line(parts, 1, parts.signature_line().substr(0, 99)),
         failure + " (the signature line is not base64)"},
        {"signature line empty", with_line(parts, 1, ""),
         failure + " (the signature line holds 0 bytes, not 74)"},
        {"signature one byte short", with_line(parts, 1, signature_line("ED", 63)),
         failure + " (the signature line holds 73 bytes, not 74)"},
        {"signature one byte long", with_line(parts, 1, signature_line("ED", 65)),
         failure + " (the signature line holds 75 bytes, not 74)"},
        {"unknown algorithm", with_line(parts, 1, signature_line("EX", 64)),
         failure + " (unknown signature algorithm \"EX\")"},
        {"lower-case algorithm", with_line(parts, 1, signature_line("ed", 64)),
         failure + " (unknown signature algorithm \"ed\")"},
        {"unprintable algorithm", with_line(parts, 1, signature_line(std::string(2, '\0'), 64)),
         failure + " (unknown signature algorithm 0x0000)"},
        {"global signature not base64", with_line(parts, 3, "****"),
         failure + " (the global signature line is not base64)"},
        {"global signature one byte short", with_line(parts, 3, base64(bytes(63))),
         failure + " (the global signature line holds 63 bytes, not 64)"},
        {"global signature missing", with_line(parts, 3, ""),
         failure + " (the global signature line holds 0 bytes, not 64)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table holds both good and damaged files, and an empty failure text marks the good
        // ones.
        expect_parse([&] { parse_minisign_signature(c.content); }, c.failure);
    }
}

TEST(MinisignSignature, KeepsTheTrustedCommentsTextAndTheAlgorithm) {
    const TestSigningKey signer;
    const MinisignSignature hashed = parse_minisign_signature(signer.sign(manifest, "ED"));
    EXPECT_EQ(hashed.algorithm, MinisignAlgorithm::ed25519_blake2b);
    // The tabs inside the comment must survive, because the global signature covers the comment as
    // it was written.
    EXPECT_EQ(hashed.trusted_comment, "timestamp:1700000000\tfile:update_info.inf\thashed");
    EXPECT_EQ(hashed.key_id, signer.key_id());
    // The carriage return belongs to the line end and not to the comment. Left in, it would make
    // the comment's signature fail for a file with CRLF line ends.
    EXPECT_EQ(parse_minisign_signature(crlf(signer.sign(manifest))).trusted_comment,
              hashed.trusted_comment);
    EXPECT_EQ(parse_minisign_signature(signer.sign(manifest, "Ed")).algorithm,
              MinisignAlgorithm::ed25519);
}

TEST(MinisignCheck, VerifiesOnlyTheSignedBytesWithTheSigningKey) {
    const TestSigningKey signer;
    const TestSigningKey other;
    const MinisignPublicKey key = parse_minisign_public_key(signer.public_key_line());
    struct Case {
        const char* name;
        std::function<std::string()> signature_file;
        // The bytes handed to the check, which differ from the signed ones in some rows.
        std::string data;
        MinisignVerdict verdict;
    };
    // Makes a signature file whose parts are changed after signing, so that the signatures no
    // longer fit what they cover. The inner lambda copies the algorithm and the change, since
    // these parameters are gone when the table calls it; the signer is held by reference and lives
    // as long as the test.
    const auto altered = [&](std::string_view algorithm,
                             const std::function<void(SignatureParts&)>& change) {
        return [&signer, algorithm, change] {
            SignatureParts parts = signer.sign_parts(manifest, algorithm);
            change(parts);
            return parts.text();
        };
    };
    // "ED" signs a BLAKE2b hash of the file and "Ed" the file itself, so a changed label makes the
    // check use the wrong input and the signature fails. The global signature covers the trusted
    // comment but not the untrusted one, which may therefore change and still verify.
    const Case cases[] = {
        {"ED, the file as signed", [&] { return signer.sign(manifest, "ED"); }, manifest,
         MinisignVerdict::verified},
        {"Ed, the file as signed", [&] { return signer.sign(manifest, "Ed"); }, manifest,
         MinisignVerdict::verified},
        {"an empty file", [&] { return signer.sign("", "ED"); }, "", MinisignVerdict::verified},
        {"ED, one byte of the file changed", [&] { return signer.sign(manifest, "ED"); },
         R"({"version": 5, "files": ["update.zip"]})", MinisignVerdict::bad_signature},
        {"Ed, one byte of the file changed", [&] { return signer.sign(manifest, "Ed"); },
         R"({"version": 5, "files": ["update.zip"]})", MinisignVerdict::bad_signature},
        {"a line end added to the file", [&] { return signer.sign(manifest, "ED"); },
         manifest + "\n", MinisignVerdict::bad_signature},
        {"ED relabelled Ed", altered("ED", [](SignatureParts& p) { p.algorithm = "Ed"; }),
         manifest, MinisignVerdict::bad_signature},
        {"Ed relabelled ED", altered("Ed", [](SignatureParts& p) { p.algorithm = "ED"; }),
         manifest, MinisignVerdict::bad_signature},
        {"another key", [&] { return other.sign(manifest); }, manifest,
         MinisignVerdict::other_key},
        {"another key claiming our key id",
         [&] {
             // With our key id in place the signature is no longer set aside as another key's. It
             // goes on to the real verification and fails there, so the id alone proves nothing.
             SignatureParts parts = other.sign_parts(manifest);
             parts.key_id = signer.sign_parts(manifest).key_id;
             return parts.text();
         },
         manifest, MinisignVerdict::bad_signature},
        {"trusted comment changed",
         altered("ED", [](SignatureParts& p) { p.trusted_comment += " version:9"; }), manifest,
         MinisignVerdict::bad_trusted_comment},
        {"trusted comment changed and signed by another key",
         [&] {
             SignatureParts parts = signer.sign_parts(manifest);
             parts.trusted_comment = "timestamp:1800000000";
             // The comment now has a valid signature, but by the wrong key. The manifest's
             // signature is still the signer's own, so the verdict concerns the comment and is not
             // other_key.
             other.resign_comment(parts);
             return parts.text();
         },
         manifest, MinisignVerdict::bad_trusted_comment},
        {"global signature flipped",
         altered("ED", [](SignatureParts& p) { p.global_signature[10] ^= 1; }), manifest,
         MinisignVerdict::bad_trusted_comment},
        {"untrusted comment changed",
         altered("ED", [](SignatureParts& p) { p.untrusted_line = "untrusted comment: hi"; }),
         manifest, MinisignVerdict::verified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row must parse, as an exception here would end the test. Damage to the format
        // itself belongs in the parser tests above.
        const MinisignSignature signature = parse_minisign_signature(c.signature_file());
        EXPECT_EQ(check_minisign(key, signature, c.data), c.verdict);
    }
}

TEST(MinisignCheck, KeyIdReadsAsMinisignShowsIt) {
    // The id is shown as a number whose lowest byte comes first in the file, so the bytes read
    // backwards: 01 23 ... ef becomes EF ... 2301.
    MinisignKeyId id{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    EXPECT_EQ(key_id_text(id), "EFCDAB8967452301");
    // The last byte, 0e, is the highest and loses its zero, which leaves 15 digits instead of 16.
    // Padding to 16 would no longer match the tool's output.
    MinisignKeyId leading_zero{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0x0e};
    EXPECT_EQ(key_id_text(leading_zero), "ECDAB8967452301") << "no leading zeros, as minisign prints it";
}

// The tool's own files, both algorithms it writes, and the other way round: what the tests'
// key makes is accepted by the tool, so both sides read the format alike.
TEST(MinisignTool, ItsSignaturesVerifyAndOursVerifyWithIt) {
    const TempDir folder;
    const MinisignToolKey tool_key = make_minisign_tool_key(folder.path());
    const MinisignPublicKey key = parse_minisign_public_key(tool_key.public_key_line);
    const std::string pub_file = read_file(tool_key.public_key_file);
    // The tool writes the key id into the comment of its public key file, which gives an
    // independent check of key_id_text.
    EXPECT_NE(pub_file.find("minisign public key " + key_id_text(key.key_id)), std::string::npos)
        << pub_file;

    const auto manifest_file = folder / "update_info.inf";
    write_file(manifest_file, manifest);
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy (Ed)" : "default (ED)");
        // The signature lands beside the manifest under the name read below. The second round
        // replaces the first one's file, so it must be read before the next signing.
        minisign_tool_sign(tool_key, manifest_file, legacy);
        const MinisignSignature signature =
            parse_minisign_signature(read_file(folder / "update_info.inf.minisig"));
        EXPECT_EQ(signature.algorithm,
                  legacy ? MinisignAlgorithm::ed25519 : MinisignAlgorithm::ed25519_blake2b);
        EXPECT_EQ(check_minisign(key, signature, manifest), MinisignVerdict::verified);
        // One added blank must spoil the signature, or the acceptance above would prove little.
        EXPECT_EQ(check_minisign(key, signature, manifest + " "), MinisignVerdict::bad_signature);
    }

    const TestSigningKey signer;
    // The tool reads a public key file, not a bare key line, so the comment line has to come
    // first.
    write_file(folder / "ours.pub", "untrusted comment: test key\n" + signer.public_key_line() + "\n");
    for (const char* algorithm : {"ED", "Ed"}) {
        SCOPED_TRACE(algorithm);
        write_file(folder / "ours.minisig", signer.sign(manifest, algorithm));
        EXPECT_TRUE(minisign_tool_verifies(folder / "ours.pub", manifest_file, folder / "ours.minisig"));
        // Here the signed text has the extra blank and the file does not. The refusal shows that
        // the tool compares content and does not accept whatever we sign.
        write_file(folder / "ours.minisig", signer.sign(manifest + " ", algorithm));
        EXPECT_FALSE(minisign_tool_verifies(folder / "ours.pub", manifest_file, folder / "ours.minisig"));
    }
}
