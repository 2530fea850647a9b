#pragma once

#include <sodium.h>

#include <stdexcept>

// libsodium must be initialised before its first use. sodium_init() may be called again and
// from any thread; after the first call it only reports success.
inline void require_sodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot be initialised");
    }
}
