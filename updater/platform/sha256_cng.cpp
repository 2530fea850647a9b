#include "sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

void require(NTSTATUS status, const char* call) {
    if (!BCRYPT_SUCCESS(status)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
        throw std::runtime_error(std::string("SHA-256: ") + call + " failed (" + code + ")");
    }
}

// Opening the algorithm costs far more than a hash, so it is opened once per process.
class Provider {
public:
    Provider() {
        require(::BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
                "BCryptOpenAlgorithmProvider");
    }
    ~Provider() { ::BCryptCloseAlgorithmProvider(handle_, 0); }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    BCRYPT_ALG_HANDLE handle() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

BCRYPT_ALG_HANDLE sha256_provider() {
    static const Provider provider;
    return provider.handle();
}

struct HashDestroy {
    void operator()(void* hash) const { ::BCryptDestroyHash(hash); }
};
// BCRYPT_HASH_HANDLE is a pointer; CNG keeps the hash's memory itself (Windows 7 and later)
// when it is given none.
using Hash = std::unique_ptr<void, HashDestroy>;

Hash new_hash() {
    BCRYPT_HASH_HANDLE hash = nullptr;
    require(::BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0),
            "BCryptCreateHash");
    return Hash(hash);
}

}  // namespace

struct Sha256::State {
    Hash hash;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { reset(); }
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    // CNG takes a ULONG length: 4 GiB at most per call.
    constexpr std::size_t most_per_call = 1u << 30;
    while (!bytes.empty()) {
        const std::size_t piece = std::min(bytes.size(), most_per_call);
        // CNG only reads the input; its parameter is not const.
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
        require(::BCryptHashData(state_->hash.get(), data, static_cast<ULONG>(piece), 0),
                "BCryptHashData");
        bytes.remove_prefix(piece);
    }
}

void Sha256::reset() { state_->hash = new_hash(); }

Sha256::Digest Sha256::digest() const {
    // Finishing ends the hash, so a duplicate is finished and the sum may go on.
    BCRYPT_HASH_HANDLE duplicate = nullptr;
    require(::BCryptDuplicateHash(state_->hash.get(), &duplicate, nullptr, 0, 0),
            "BCryptDuplicateHash");
    const Hash finished(duplicate);
    Digest digest{};
    require(::BCryptFinishHash(finished.get(), digest.data(), static_cast<ULONG>(digest.size()), 0),
            "BCryptFinishHash");
    return digest;
}
