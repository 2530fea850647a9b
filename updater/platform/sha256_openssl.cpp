/*
 * Computes a SHA-256 sum over bytes fed in pieces, through OpenSSL's EVP interface. The
 * constructor allocates one context and resets it, so update() can follow at once; digest() reads
 * the sum so far without ending it, and reset() starts a new one. An OpenSSL call that fails
 * surfaces as std::runtime_error, a failed context allocation as std::bad_alloc.
 */
#include "sha256.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>
#include <string>

namespace {

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Context new_context() {
    Context context(EVP_MD_CTX_new());
    if (!context) {
        throw std::bad_alloc();
    }
    return context;
}

void require(int result, const char* call) {
    // These OpenSSL calls return 1 on success, so any other result throws.
    if (result != 1) {
        throw std::runtime_error(std::string("SHA-256: ") + call + " failed");
    }
}

}  // namespace

struct Sha256::State {
    Context context = new_context();
};

Sha256::Sha256() : state_(std::make_unique<State>()) { reset(); }
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    require(EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()),
            "EVP_DigestUpdate");
}

void Sha256::reset() {
    require(EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr), "EVP_DigestInit_ex");
}

Sha256::Digest Sha256::digest() const {
    // Finishing ends the context, so a copy is finished and the sum may go on.
    const Context finished = new_context();
    require(EVP_MD_CTX_copy_ex(finished.get(), state_->context.get()), "EVP_MD_CTX_copy_ex");
    Digest digest{};
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(finished.get(), digest.data(), &length), "EVP_DigestFinal_ex");
    // Digest has a fixed size, so a shorter result would leave zero bytes at its end.
    if (length != digest.size()) {
        throw std::runtime_error("SHA-256: the digest has " + std::to_string(length) + " bytes");
    }
    return digest;
}
