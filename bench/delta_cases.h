#pragma once

// The releases and cases of bench_delta: how each release is packed and published, and how
// one case runs the updater in a copy of the installed first release.

#include "product_generator.h"
#include "support/temp_dir.h"
#include "support/update_server.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A packed release: its archive, the archive's index and what the manifest says of it.
struct PackedRelease {
    std::filesystem::path archive;
    std::filesystem::path index;
    std::string sha256;
    std::uint64_t size = 0;
};

struct Releases {
    PackedRelease first;        // version 1, installed before every case
    PackedRelease few_changed;  // version 2: every hundredth file changed
    PackedRelease all_changed;  // version 2: every file changed
};

// Packs the three releases of the product into `dir`, each with a new modification time.
Releases pack_releases(const TempDir& dir, const ProductShape& shape);

// An installation of the first release, made by the updater: its files, its record and the
// update.zip it leaves behind. Every case runs in a copy of it.
std::filesystem::path install_first_release(UpdateServer& server, const TempDir& dir,
                                            const PackedRelease& first);

struct DeltaCase {
    std::string key;    // "a", "b_full"...
    std::string title;  // for the table
    const PackedRelease* release;
    bool with_index;              // the manifest names the index
    std::size_t link_rate;        // bytes per second, 0: no limit
    double kill_at_share = 0;     // > 0: a run killed when the server has sent this share of
                                  // the archive comes first; the case measures the next start
};

std::vector<DeltaCase> delta_cases(const Releases& releases, std::size_t link_rate);

// What the server sent for the manifest, the index and the archive.
struct Traffic {
    std::uint64_t bytes = 0;
    int archive_requests = 0;
    int range_requests = 0;  // of the archive's requests, those with a Range header
    int connections = 0;     // TLS connections the updater opened, to any path
};

struct CaseRun {
    double seconds = 0;  // from the updater's first tick to its end
    // Of which until the run starts unpacking: the manifest, the index, the rebuild or the
    // download, the archive's digest. The rest unpacks, merges and records.
    double fetch_seconds = 0;
    long peak_kib = 0;
    Traffic traffic;
    std::string log_line;  // the run's line about the archive's download, if any
};

// Publishes the case's release and runs the updater in a fresh copy of `installed`. Throws
// std::runtime_error when the run fails or leaves another version recorded than 2.
CaseRun run_case(UpdateServer& server, const TempDir& dir, const std::filesystem::path& installed,
                 const DeltaCase& delta_case);
