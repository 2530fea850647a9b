#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

// The minisign key and signature formats, checked with libsodium's Ed25519 and BLAKE2b.
//
// Public key line: base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key.
// Signature file, four lines:
//   untrusted comment: <anything>
//   base64 of the algorithm ("Ed": the file itself is signed; "ED": its BLAKE2b-512 hash),
//     the 8-byte key id and the 64-byte Ed25519 signature
//   trusted comment: <text>
//   base64 of the 64-byte global signature over the signature bytes followed by <text>
// Only the global signature binds the trusted comment; the untrusted one is not checked.

// A malformed key or signature file, or a signature that does not hold.
class SignatureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using MinisignKeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<unsigned char, 32> key{};
};

enum class MinisignAlgorithm {
    ed25519,          // "Ed", minisign -l: the file's bytes are signed
    ed25519_blake2b,  // "ED", minisign's default: the file's BLAKE2b-512 hash is signed
};

struct MinisignSignature {
    MinisignAlgorithm algorithm = MinisignAlgorithm::ed25519_blake2b;
    MinisignKeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};
};

// Parses a public key's base64 line ("RW..."), nothing around it. Throws SignatureError
// "not a minisign public key (<why>)".
MinisignPublicKey parse_minisign_public_key(std::string_view line);

// Parses a signature file's content; lines may end with "\n" or "\r\n", the last one may
// have none. Throws SignatureError "not a minisign signature file (<why>)".
MinisignSignature parse_minisign_signature(std::string_view content);

// A key id as minisign shows it: 16 upper-case hexadecimal digits.
std::string key_id_text(const MinisignKeyId& id);

enum class MinisignVerdict {
    verified,
    other_key,             // the signature names another key id
    bad_signature,         // the file's signature does not verify with the key
    bad_trusted_comment,   // the global signature does not verify: comment or file altered
};

// Checks `data` against `signature` with `key`: the key ids must match, then the file's
// signature and the global signature must both verify.
MinisignVerdict check_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                               std::string_view data);
