/*
 * Builds two unrelated certificate authorities in memory, has each sign a certificate for a local
 * server, and writes the PEM files a test server and its client need. Each certificate goes
 * through the same steps: key, basic fields, issuer name, extensions, then the signature over all
 * of them. Every OpenSSL failure becomes an exception through check().
 */
#include "support/test_pki.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

// One deleter serves every OpenSSL type used here; the pointer's type picks the matching free
// function.
struct OpenSslFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
    void operator()(BIGNUM* number) const { BN_free(number); }
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using Certificate = std::unique_ptr<X509, OpenSslFree>;

struct KeyPair {
    Key key;
    Certificate certificate;
};

void check(bool ok, const std::string& what) {
    if (!ok) {
        throw std::runtime_error("test PKI: " + what);
    }
}

// EC keys: generating them takes milliseconds, unlike RSA.
Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "cannot generate a key");
    return key;
}

// 63 bits keep the number below 2^63, so it fits in eight bytes even with the sign bit DER
// integers carry. The value is written into the certificate's own serial field, which leaves only
// the BIGNUM to free.
void set_random_serial(X509* certificate) {
    std::unique_ptr<BIGNUM, OpenSslFree> serial(BN_new());
    check(serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr,
          "cannot set a serial number");
}

// The result still lacks an issuer, extensions and a signature, which the caller adds. The
// certificate takes its own reference to the key, so the caller's Key stays valid and is still
// freed separately.
Certificate new_certificate(EVP_PKEY* key, const std::string& common_name) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "cannot create a certificate");
    X509* raw = certificate.get();
    set_random_serial(raw);
    const auto* name = reinterpret_cast<const unsigned char*>(common_name.c_str());
    // Valid from an hour ago, so a slightly different clock does not matter.
    check(X509_set_version(raw, X509_VERSION_3) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(raw), -3600) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(raw), 7L * 24 * 3600) != nullptr &&
              X509_set_pubkey(raw, key) == 1 &&
              X509_NAME_add_entry_by_txt(X509_get_subject_name(raw), "CN", MBSTRING_ASC, name,
                                         -1, -1, 0) == 1,
          "cannot fill in " + common_name);
    return certificate;
}

// The context supplies the two certificates from which values such as "hash" and "keyid:always"
// are computed, so the subject's public key must already be set. X509_add_ext stores a copy at the
// end of the list (-1), and ours is freed here.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, OpenSslFree> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    check(extension && X509_add_ext(certificate, extension.get(), -1) == 1,
          std::string("cannot add extension ") + value);
}

// Must be the last step, as the signature covers every field and extension set before it.
// X509_sign returns the signature's length, or 0 on failure, hence the comparison with 0.
void sign(X509* certificate, const KeyPair& issuer) {
    check(X509_sign(certificate, issuer.key.get(), EVP_sha256()) > 0, "cannot sign");
}

// Self-signed: its subject is also its issuer, and its own key signs it. The subject key
// identifier added here is what make_server() later copies into the server certificate, so an
// authority without it would make that step fail.
KeyPair make_authority(const std::string& name) {
    KeyPair authority{new_key(), nullptr};
    authority.certificate = new_certificate(authority.key.get(), name);
    X509* raw = authority.certificate.get();
    check(X509_set_issuer_name(raw, X509_get_subject_name(raw)) == 1, "cannot name the issuer");
    add_extension(raw, raw, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(raw, raw, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(raw, raw, NID_subject_key_identifier, "hash");
    sign(raw, authority);
    return authority;
}

KeyPair make_server(const KeyPair& authority) {
    KeyPair server{new_key(), nullptr};
    server.certificate = new_certificate(server.key.get(), "localhost");
    X509* raw = server.certificate.get();
    X509* issuer = authority.certificate.get();
    // A client finds the signer by this name, so it has to equal the authority's subject exactly.
    check(X509_set_issuer_name(raw, X509_get_subject_name(issuer)) == 1,
          "cannot name the issuer");
    add_extension(raw, issuer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(raw, issuer, NID_key_usage, "critical,digitalSignature");
    add_extension(raw, issuer, NID_ext_key_usage, "serverAuth");
    add_extension(raw, issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(raw, issuer, NID_subject_key_identifier, "hash");
    add_extension(raw, issuer, NID_authority_key_identifier, "keyid:always");
    sign(raw, authority);
    return server;
}

std::unique_ptr<BIO, OpenSslFree> open_for_writing(const fs::path& path) {
    std::unique_ptr<BIO, OpenSslFree> bio(BIO_new_file(path.string().c_str(), "w"));
    check(bio != nullptr, "cannot write " + path.string());
    return bio;
}

// The temporary BIO lives until the end of the statement, so the file is closed by the time this
// returns and can be read at once.
void write_certificate(const fs::path& path, X509* certificate) {
    check(PEM_write_bio_X509(open_for_writing(path).get(), certificate) == 1,
          "cannot write " + path.string());
}

// No cipher and no password callback: the key is stored unencrypted, so a server can load it
// without a prompt.
void write_key(const fs::path& path, EVP_PKEY* key) {
    check(PEM_write_bio_PrivateKey(open_for_writing(path).get(), key, nullptr, nullptr, 0,
                                   nullptr, nullptr) == 1,
          "cannot write " + path.string());
}

}  // namespace

TestPki make_test_pki(const fs::path& folder) {
    fs::create_directories(folder);
    const TestPki pki{folder / "ca.pem", folder / "server.pem", folder / "server.key",
                      folder / "other-server.pem", folder / "other-server.key"};
    // Distinct names, so the foreign certificate fails on its signer, not on a lookup.
    const KeyPair authority = make_authority("Update test CA");
    const KeyPair other_authority = make_authority("Update other test CA");
    const KeyPair server = make_server(authority);
    const KeyPair other_server = make_server(other_authority);

    // Only the first authority's certificate is written. The other one and both authorities'
    // private keys exist in memory alone and are freed on return, so no further certificate can be
    // signed by either.
    write_certificate(pki.ca_file, authority.certificate.get());
    write_certificate(pki.cert_file, server.certificate.get());
    write_key(pki.key_file, server.key.get());
    write_certificate(pki.other_cert_file, other_server.certificate.get());
    write_key(pki.other_key_file, other_server.key.get());
    return pki;
}
