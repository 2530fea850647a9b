// Summing an archive's SHA-256 as its download arrives, 16 KiB at a time (libcurl's usual
// piece): the system's SHA-256 (Sha256Stream) against libsodium's portable code, which
// summed it before.

#include "updater/trust/sha256_stream.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>
#include <string_view>

namespace {

constexpr std::size_t piece_bytes = 16 * 1024;
// Built before main runs, so neither timing includes it. Its 8 MiB make exactly 512 pieces.
const std::string archive(8 << 20, 'x');

void system_sha256(benchmark::State& state) {
    for (auto _ : state) {
        Sha256Stream sha;
        for (std::size_t at = 0; at < archive.size(); at += piece_bytes) {
            // substr shortens a last piece that is not full, so this loop takes an archive of any
            // length.
            sha.update(std::string_view(archive).substr(at, piece_bytes));
        }
        benchmark::DoNotOptimize(sha.hex());
    }
    // Iterations times the archive's size lets Google Benchmark print bytes per second next to the
    // time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.size()));
}

void libsodium_sha256(benchmark::State& state) {
    for (auto _ : state) {
        crypto_hash_sha256_state sha;
        crypto_hash_sha256_init(&sha);
        for (std::size_t at = 0; at < archive.size(); at += piece_bytes) {
            // Every call passes a full piece_bytes, which stays inside the archive only while its
            // size is a multiple of piece_bytes; another archive size would need the last length
            // cut as substr does above.
            crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(archive.data()) + at,
                                      piece_bytes);
        }
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&sha, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.size()));
}

}  // namespace

BENCHMARK(system_sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(libsodium_sha256)->Unit(benchmark::kMillisecond);
