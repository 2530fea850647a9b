// Differential downloads against whole ones. A generated product (product_generator.h) is
// installed at version 1 by the real updater, which leaves its update.zip in the
// installation; version 2 is published with an index beside the archive, and the updater
// runs again in a copy of that installation, case by case:
//   a. 1 % of the files changed, every member re-packed with a new modification time;
//   b. the same over a link of a few MB/s, against the whole archive over the same link
//      (the same release, its manifest naming no index);
//   c. every file changed, against the whole archive;
//   d. a run killed when the server has sent 90 % of the whole archive, then the next start.
// Each case reports the bytes the server sent (manifest, index and archive), the range
// requests, the wall time from the updater's first tick to its end (split where it starts
// unpacking: "fetch" is the manifest, the index, the rebuild or download and the digest,
// "inst." the unpacking, the merge and the record) and its peak resident memory, and checks
// them against its goal.
// Arguments: [rounds (2)] [total megabytes (150)] [files (3000)] [link MB/s (10)].

#include "delta_cases.h"
#include "product_generator.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/update_server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

struct CaseFigures {
    const DeltaCase* delta_case;
    std::vector<CaseRun> runs;
    double median_seconds() const { return median_of(&CaseRun::seconds); }
    double median_of(double CaseRun::*figure) const {
        std::vector<double> values;
        for (const CaseRun& run : runs) {
            values.push_back(run.*figure);
        }
        return median(values);
    }
    // The last round's traffic: the same every round but for the killed case.
    const CaseRun& last() const { return runs.back(); }
    long peak_kib() const {
        long peak = 0;
        for (const CaseRun& run : runs) {
            peak = std::max(peak, run.peak_kib);
        }
        return peak;
    }
};

void print_table(const std::vector<CaseFigures>& figures) {
    std::printf("\n%-42s %8s %8s %7s  %-22s %6s %6s %5s\n", "case", "MiB", "% arch.",
                "ranges", "seconds (rounds)", "fetch", "inst.", "peak");
    for (const CaseFigures& f : figures) {
        std::string rounds;
        for (const CaseRun& run : f.runs) {
            char text[32];
            std::snprintf(text, sizeof text, "%s%.2f", rounds.empty() ? "(" : " ", run.seconds);
            rounds += text;
        }
        rounds += ")";
        const double fetch = f.median_of(&CaseRun::fetch_seconds);
        std::printf("%-42s %8.2f %7.2f%% %7d  %5.2f %-16s %6.2f %6.2f %5.1f\n",
                    f.delta_case->title.c_str(), mib(f.last().traffic.bytes),
                    100.0 * static_cast<double>(f.last().traffic.bytes) /
                        static_cast<double>(f.delta_case->release->size),
                    f.last().traffic.range_requests, f.median_seconds(), rounds.c_str(), fetch,
                    f.median_seconds() - fetch, static_cast<double>(f.peak_kib()) / 1024);
    }
}

const CaseFigures& find(const std::vector<CaseFigures>& figures, const std::string& key) {
    for (const CaseFigures& f : figures) {
        if (f.delta_case->key == key) {
            return f;
        }
    }
    throw std::logic_error("no case " + key);
}

bool check(const char* goal, double value, double limit) {
    const bool met = value <= limit;
    std::printf("%-64s %8.3f <= %.3f  %s\n", goal, value, limit, met ? "met" : "NOT MET");
    return met;
}

// Each goal of the cases; true when every one is met.
bool check_goals(const std::vector<CaseFigures>& figures) {
    const auto share = [&](const std::string& key) {
        const CaseFigures& f = find(figures, key);
        return static_cast<double>(f.last().traffic.bytes) /
               static_cast<double>(f.delta_case->release->size);
    };
    const auto seconds = [&](const std::string& key) { return find(figures, key).median_seconds(); };
    std::printf("\n");
    bool met = check("a. 1 % changed: fetched / archive", share("a"), 0.03);
    met = check("b. 1 % changed over the link: time / whole download's",
                seconds("b") / seconds("b_full"), 0.10) && met;
    met = check("c. all changed: fetched / archive", share("c"), 1.02) && met;
    met = check("c. all changed: time / whole download's", seconds("c") / seconds("c_full"), 1.05) &&
          met;
    met = check("d. next start after a kill at 90 %: fetched / archive", share("d"), 0.12) && met;
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2;
    const std::size_t megabytes = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 150;
    const int files = argc > 3 ? std::atoi(argv[3]) : 3000;
    const std::size_t link_rate =
        static_cast<std::size_t>(argc > 4 ? std::atof(argv[4]) : 10.0) * 1000 * 1000;

    const TestPki pki = make_test_pki(TEST_PKI_DIR);
    // Without the delay of small answers, as a static web server sends them.
    UpdateServer server(pki, UpdateServer::Options{TEST_PORT, false, true});
    const TempDir dir;
    std::printf("load average at the start: %s\n", load_average().c_str());
    std::printf("packing three releases of %zu MB in %d files...\n", megabytes, files);
    std::fflush(stdout);
    const ProductShape shape{megabytes << 20, files};
    const Releases releases = pack_releases(dir, shape);
    std::printf("archives: %.1f MiB (1 %% changed), %.1f MiB (all changed); index %.2f MiB\n",
                mib(releases.few_changed.size), mib(releases.all_changed.size),
                mib(fs::file_size(releases.few_changed.index)));
    const fs::path installed = install_first_release(server, dir, releases.first);

    const std::vector<DeltaCase> cases = delta_cases(releases, link_rate);
    std::vector<CaseFigures> figures;
    for (const DeltaCase& delta_case : cases) {
        figures.push_back({&delta_case, {}});
    }
    for (int round = 1; round <= rounds; ++round) {
        for (CaseFigures& f : figures) {
            f.runs.push_back(run_case(server, dir, installed, *f.delta_case));
            const CaseRun& run = f.runs.back();
            std::printf("round %d, %s: %.2f s (%.2f s to unpacking), %.2f MiB; archive: %d "
                        "requests (%d ranges); %d connections%s%s\n",
                        round, f.delta_case->title.c_str(), run.seconds, run.fetch_seconds,
                        mib(run.traffic.bytes), run.traffic.archive_requests,
                        run.traffic.range_requests, run.traffic.connections,
                        run.log_line.empty() ? "" : "; ", run.log_line.c_str());
            std::fflush(stdout);
        }
    }
    print_table(figures);
    const bool met = check_goals(figures);
    std::printf("load average at the end: %s\n", load_average().c_str());
    return met ? 0 : 1;
}
