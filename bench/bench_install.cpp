// The whole update against doing the same work with the usual tools. A generated archive of
// about 150 MB in about 3,000 files in nested folders (half random bytes, half text; see
// product_generator.h) is served by the local HTTPS server; each round times, interleaved,
//   - the updater in console mode, from its first tick to its end, and
//   - curl, unzip and cp -a into the installation, then rm -rf of the working folder,
// and the median of the rounds' ratios is printed with the updater's peak resident memory and
// its CPU time (user and system), which the load of other programs disturbs less than the
// wall-clock time.
// The manifest gives the archive's SHA-256, as scripts/publish writes it, so the updater
// checks it as a published update is checked.
// Arguments: [rounds (5)] [total megabytes (150)] [files (3000)] [the server's rate in MiB/s
// (0: as fast as it can; a rate stands for a real link, where unpacking can overlap the
// download)]. UPDATER_BENCH_PROGRAM names
// another build of the program to time, to compare two builds in the same conditions.
// UPDATER_BENCH_MEMORY_ONLY=1 runs only the updater, for its peak memory against the number
// of files: the tools' rounds take long with many files and tell nothing of it.

#include "product_generator.h"
#include "support/peak_memory.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/update_server.h"
#include "support/zip_builder.h"
#include "updater/trust/sha256_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string make_archive(std::size_t total_bytes, int files) {
    return zip_bytes(product_members(ProductShape{total_bytes, files}));
}

struct Round {
    double updater_seconds = 0;
    double tools_seconds = 0;
    long updater_peak_kib = 0;
    double updater_cpu_seconds = 0;
};

fs::path program_to_time() {
    const char* other = std::getenv("UPDATER_BENCH_PROGRAM");
    return other != nullptr && *other != '\0' ? fs::path(other) : fs::path(UPDATE_PROGRAM);
}

// /usr/bin/time reports the CPU time before the peak memory, which reported_peak_memory_kib
// finds as the last line.
const std::string cpu_marker = "cpu-seconds ";

std::vector<std::string> with_cpu_and_peak_memory_report(const std::vector<std::string>& argv) {
    std::vector<std::string> timed = with_peak_memory_report(argv);
    if (timed.at(0) != "/usr/bin/time" || timed.at(1) != "-f") {
        throw std::logic_error("the peak memory is no longer read by /usr/bin/time -f");
    }
    timed[2] = cpu_marker + "%U %S\n" + timed[2];
    return timed;
}

double reported_cpu_seconds(const std::string& err) {
    const auto at = err.rfind(cpu_marker);
    if (at == std::string::npos) {
        return 0;
    }
    double user = 0;
    double system = 0;
    std::sscanf(err.c_str() + at + cpu_marker.size(), "%lf %lf", &user, &system);
    return user + system;
}

// A fresh installation with the program and a record of version 1.
fs::path make_installation(const TempDir& dir, const std::string& name) {
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    fs::copy_file(program_to_time(), folder / "Update");
    write_file(folder / "registration.inf", R"({"version": 1})");
    return folder;
}

double time_updater(const fs::path& folder, Round& round) {
    Process program(with_cpu_and_peak_memory_report({(folder / "Update").string()}), folder,
                    {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    if (!program.wait_for_output("Timer event called ", 30s)) {
        throw std::runtime_error("the updater did not start: " + program.err());
    }
    const auto start = Clock::now();
    const auto status = program.wait(600s);
    const auto end = Clock::now();
    if (status != 0) {
        throw std::runtime_error("the updater failed: " + program.err());
    }
    round.updater_peak_kib = reported_peak_memory_kib(program.err()).value_or(0);
    round.updater_cpu_seconds = reported_cpu_seconds(program.err());
    return std::chrono::duration<double>(end - start).count();
}

double time_tools(const fs::path& folder, const std::string& url, const fs::path& ca_file) {
    const std::string script =
        "set -e; mkdir my_tmp; curl -sS --fail --cacert '" + ca_file.string() +
        "' -o my_tmp/app.zip '" + url +
        "'; (cd my_tmp && unzip -q app.zip); cp -a my_tmp/. .; rm -rf my_tmp";
    const auto start = Clock::now();
    const ProcessResult run = run_process({"/bin/bash", "-c", script}, folder, {}, 600s);
    const auto end = Clock::now();
    if (run.status != 0) {
        throw std::runtime_error("the tools failed: " + run.err);
    }
    return std::chrono::duration<double>(end - start).count();
}

// The tools leave their files in memory for the kernel to write out later, and the updater's
// flush before its record writes out the whole file system: without this, whichever ran
// second would pay for the first one's writing too.
void write_out_what_is_pending() { ::sync(); }

bool memory_only() {
    const char* only = std::getenv("UPDATER_BENCH_MEMORY_ONLY");
    return only != nullptr && std::string(only) == "1";
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::size_t megabytes = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 150;
    const int files = argc > 3 ? std::atoi(argv[3]) : 3000;
    const std::size_t link_mib_per_second =
        argc > 4 ? static_cast<std::size_t>(std::atoi(argv[4])) : 0;

    std::printf("timing %s\n", program_to_time().c_str());
    const TestPki pki = make_test_pki(TEST_PKI_DIR);
    UpdateServer server(pki, UpdateServer::Options{TEST_PORT, false, true});
    std::printf("making an archive of %zu MB in %d files...\n", megabytes, files);
    const std::string archive = make_archive(megabytes << 20, files);
    std::printf("archive: %.1f MB compressed\n", static_cast<double>(archive.size()) / (1 << 20));
    server.put("app.zip", archive);
    if (link_mib_per_second > 0) {
        std::printf("the server sends at most %zu MiB/s\n", link_mib_per_second);
        server.rate_limit(link_mib_per_second << 20);
    }
    Sha256Stream sha;
    sha.update(archive);
    server.put("update_info.inf", R"({"version": 2, "files": ["app.zip"], "sha256": {"app.zip": ")" +
                                      sha.hex() + R"("}})");

    std::vector<double> ratios;
    std::vector<Round> results;
    for (int i = 0; i < rounds; ++i) {
        const TempDir dir;
        Round round;
        // Alternate which goes first, so neither always meets a warm or a cold cache.
        const auto updater = [&] {
            const fs::path folder = make_installation(dir, "u");
            write_out_what_is_pending();
            round.updater_seconds = time_updater(folder, round);
        };
        const auto tools = [&] {
            const fs::path folder = make_installation(dir, "t");
            write_out_what_is_pending();
            round.tools_seconds = time_tools(folder, server.url("app.zip"), pki.ca_file);
        };
        if (memory_only()) {
            updater();
            std::printf("round %d: updater %.2f s (CPU %.2f s, peak %ld KiB)\n", i + 1,
                        round.updater_seconds, round.updater_cpu_seconds, round.updater_peak_kib);
            results.push_back(round);
            continue;
        }
        if (i % 2 == 0) {
            updater();
            tools();
        } else {
            tools();
            updater();
        }
        std::printf("round %d: updater %.2f s (CPU %.2f s, peak %ld KiB), curl+unzip+cp -a+rm "
                    "%.2f s, ratio %.2f\n",
                    i + 1, round.updater_seconds, round.updater_cpu_seconds,
                    round.updater_peak_kib, round.tools_seconds,
                    round.updater_seconds / round.tools_seconds);
        std::fflush(stdout);
        ratios.push_back(round.updater_seconds / round.tools_seconds);
        results.push_back(round);
    }
    long peak = 0;
    std::vector<double> cpu_seconds;
    for (const Round& r : results) {
        peak = std::max(peak, r.updater_peak_kib);
        cpu_seconds.push_back(r.updater_cpu_seconds);
    }
    if (!ratios.empty()) {
        std::printf("median ratio updater/tools: %.2f (goal <= 0.45)\n", median(ratios));
    }
    std::printf("updater CPU time (user + system), median: %.2f s\n", median(cpu_seconds));
    std::printf("updater peak resident memory: %.1f MiB (goal <= 24)\n", static_cast<double>(peak) / 1024);
    return 0;
}
