/*
 * Wraps a command so that its peak memory is printed behind a marker, and finds that figure again
 * in the collected standard error.
 */
#include "support/peak_memory.h"

namespace {

const std::string marker = "peak-resident-kib ";

}  // namespace

std::vector<std::string> with_peak_memory_report(const std::vector<std::string>& argv) {
    std::vector<std::string> timed = {"/usr/bin/time", "-f", marker + "%M"};
    timed.insert(timed.end(), argv.begin(), argv.end());
    return timed;
}

std::optional<long> reported_peak_memory_kib(const std::string& err) {
    // The last marker counts, as time reports after the program has ended.
    const auto at = err.rfind(marker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::stol(err.substr(at + marker.size()));
}
