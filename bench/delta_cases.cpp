/*
 * Packs three releases of a generated product, serves them from a test server and times the
 * updater as a separate process in a copy of an installation. pack_releases comes first; its first
 * release goes to install_first_release, and the folder that makes is what run_case copies for
 * each case. The server is the state shared by the cases: publish replaces what it offers, and a
 * run's traffic is the difference between two readings of its counters. A run that fails ends in
 * std::runtime_error, in most places with the program's output in the message.
 */
#include "delta_cases.h"

#include "support/peak_memory.h"
#include "support/process.h"
#include "support/zip_builder.h"
#include "updater/archive/archive_index.h"
#include "updater/trust/sha256_stream.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* manifest_name = "update_info.inf";
constexpr const char* archive_name = "update.zip";
constexpr const char* index_name = "update.zip.index";

const Process::EnvChanges no_display = {{"DISPLAY", std::nullopt},
                                        {"WAYLAND_DISPLAY", std::nullopt}};

std::string sha256_of(const std::string& bytes) {
    Sha256Stream sha;
    sha.update(bytes);
    return sha.hex();
}

PackedRelease pack(const fs::path& folder, const ProductShape& shape,
                   const ProductRelease& release) {
    fs::create_directories(folder);
    PackedRelease packed{folder / archive_name, folder / index_name, {}, 0};
    // The order matters: the index is written from the finished archive, and the digest and size
    // are taken from that same file, so all of them describe the same bytes.
    write_zip(packed.archive, product_members(shape, release));
    write_archive_index(packed.archive.string(), packed.index.string());
    packed.sha256 = sha256_of(read_file(packed.archive));
    packed.size = fs::file_size(packed.archive);
    return packed;
}

void publish(UpdateServer& server, const PackedRelease& release, int version, bool with_index) {
    server.put(archive_name, read_file(release.archive));
    // With an index, version 2 gives
    // {"version":2,"files":["update.zip"],"sha256":{"update.zip":"..."},"index":{"update.zip":"update.zip.index"}}.
    nlohmann::ordered_json manifest = {{"version", version},
                                       {"files", {archive_name}},
                                       {"sha256", {{archive_name, release.sha256}}}};
    if (with_index) {
        server.put(index_name, read_file(release.index));
        manifest["index"] = {{archive_name, index_name}};
    } else {
        // An earlier case may have left its index on the server. Case c_full, for one, runs after
        // a in the list and must find none.
        server.remove(index_name);
    }
    // The manifest goes up last, once the archive and the index it names are in place.
    server.put(manifest_name, manifest.dump());
}

Traffic traffic(const UpdateServer& server) {
    Traffic traffic;
    for (const char* name : {manifest_name, archive_name, index_name}) {
        traffic.bytes += server.bytes_sent(name);
    }
    // There is one entry for each archive request, empty when it had no Range header: the entries
    // "" and "bytes=0-99" count as two requests, one of them a range request.
    for (const std::string& range : server.range_headers(archive_name)) {
        ++traffic.archive_requests;
        traffic.range_requests += range.empty() ? 0 : 1;
    }
    traffic.connections = server.connections();
    return traffic;
}

// `after` must be the later reading: the byte counts are unsigned and would wrap round the other
// way.
Traffic operator-(const Traffic& after, const Traffic& before) {
    return {after.bytes - before.bytes, after.archive_requests - before.archive_requests,
            after.range_requests - before.range_requests, after.connections - before.connections};
}

// The first line of the output that speaks of the archive's download.
std::string archive_log_line(const std::string& out) {
    for (const std::string& line : lines_of(out)) {
        if (line.starts_with(std::string(archive_name) + ": ")) {
            return line;
        }
    }
    return {};
}

// A record without a version gives -1, which matches neither version the callers check for.
int recorded_version(const fs::path& folder) {
    return nlohmann::json::parse(read_file(folder / "registration.inf")).value("version", -1);
}

CaseRun run_updater(const UpdateServer& server, const fs::path& folder) {
    // Read before the process starts, so whatever it requests ahead of its first tick is counted
    // too.
    const Traffic before = traffic(server);
    Process program(with_peak_memory_report({(folder / "Update").string()}), folder, no_display);
    // The clock starts at this line of output, which keeps the program's start-up out of the
    // measured time.
    if (!program.wait_for_output("Timer event called ", 30s)) {
        throw std::runtime_error("the updater did not start: " + program.err());
    }
    const auto start = Clock::now();
    CaseRun run;
    // If the line does not come, fetch_seconds stays 0 and the exit status below decides whether
    // the run counts.
    if (program.wait_for_output("Unzipping file ", 600s)) {
        run.fetch_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    const auto status = program.wait(600s);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A wait that ran out of time is a failure as well: an empty optional is unequal to 0.
    if (status != 0) {
        throw std::runtime_error("the updater failed: " + program.out() + program.err());
    }
    // A missing memory report leaves 0 in the result rather than failing the run.
    run.peak_kib = reported_peak_memory_kib(program.err()).value_or(0);
    run.traffic = traffic(server) - before;
    run.log_line = archive_log_line(program.out());
    return run;
}

// Starts the updater and kills it (SIGKILL) once the server has sent `bytes` of the archive.
void kill_during_download(const UpdateServer& server, const fs::path& folder, std::uint64_t bytes) {
    // The server's count includes what earlier runs downloaded, so the share is measured from this
    // reading.
    const std::uint64_t sent_before = server.bytes_sent(archive_name);
    Process program({(folder / "Update").string()}, folder, no_display);
    const auto limit = Clock::now() + 600s;
    while (server.bytes_sent(archive_name) - sent_before < bytes) {
        // The wait is also the pause between two looks at the server's count. A program that ends
        // by itself, even successfully, is an error here, since the case needs an interrupted
        // download.
        if (program.wait(2ms) || Clock::now() > limit) {
            throw std::runtime_error("the updater ended before it could be killed: " +
                                     program.out() + program.err());
        }
    }
    ::kill(program.pid(), SIGKILL);
    // Waits for the killed process to be gone before the next start uses the same folder.
    program.wait(30s);
}

fs::path copy_installation(const TempDir& dir, const fs::path& installed) {
    const fs::path copy = dir / "case";
    // All cases use the same folder name, so what the previous one left, version 2 included, has
    // to go first.
    fs::remove_all(copy);
    const ProcessResult cp =
        run_process({"/bin/cp", "-a", installed.string(), copy.string()}, dir.path(), {}, 600s);
    if (cp.status != 0) {
        throw std::runtime_error("cannot copy the installation: " + cp.err);
    }
    // A user's installation has long been on the disk: left unwritten, the copy's 230 MB
    // would be written out by the updater's own flush and counted as its time.
    ::sync();
    return copy;
}

}  // namespace

Releases pack_releases(const TempDir& dir, const ProductShape& shape) {
    ProductRelease first;
    ProductRelease few;
    // With the default 3000 files these are 0, 100, ... 2900: 30 files, or 1 %.
    few.changed = [](int index) { return index % 100 == 0; };
    // One day later. Unchanged files get the new time too, so their archive members differ in the
    // headers though not in content.
    few.mtime = first.mtime + 86400;
    // Copied from `few` for its modification time; only the choice of changed files is replaced.
    ProductRelease all = few;
    all.changed = [](int) { return true; };
    return {pack(dir / "first", shape, first), pack(dir / "few", shape, few),
            pack(dir / "all", shape, all)};
}

fs::path install_first_release(UpdateServer& server, const TempDir& dir,
                               const PackedRelease& first) {
    const fs::path folder = dir / "installed";
    fs::create_directories(folder);
    const char* other = std::getenv("UPDATER_BENCH_PROGRAM");
    // An empty UPDATER_BENCH_PROGRAM counts as unset, and the program built with the benchmark is
    // used.
    fs::copy_file(other != nullptr && *other != '\0' ? fs::path(other) : fs::path(UPDATE_PROGRAM),
                  folder / "Update");
    // Version 0 is below the 1 published next. The check after the run expects the updater to have
    // replaced it.
    write_file(folder / "registration.inf", R"({"version": 0})");
    publish(server, first, 1, false);
    const ProcessResult run = run_process({(folder / "Update").string()}, folder, no_display, 600s);
    if (run.status != 0 || recorded_version(folder) != 1) {
        throw std::runtime_error("the first release was not installed: " + run.out + run.err);
    }
    // Only a warning: the cases still run, but their copies then start without an old archive.
    if (!fs::exists(folder / archive_name)) {
        std::printf("warning: the installation holds no %s after the first release\n",
                    archive_name);
    }
    return folder;
}

// The cases keep pointers into `releases`, which must therefore outlive the returned list. The
// title shows whole megabytes, rounded down: 12,500,000 bytes per second reads "12 MB/s".
std::vector<DeltaCase> delta_cases(const Releases& releases, std::size_t link_rate) {
    const std::string link = std::to_string(link_rate / 1000 / 1000) + " MB/s";
    return {
        {"b_full", "1 % changed, whole archive, " + link, &releases.few_changed, false, link_rate},
        {"b", "1 % changed, differential, " + link, &releases.few_changed, true, link_rate},
        {"a", "1 % changed, differential", &releases.few_changed, true, 0},
        {"c_full", "all changed, whole archive", &releases.all_changed, false, 0},
        {"c", "all changed, differential", &releases.all_changed, true, 0},
        {"d", "next start after a kill at 90 %, " + link, &releases.all_changed, true, link_rate,
         0.9},
    };
}

CaseRun run_case(UpdateServer& server, const TempDir& dir, const fs::path& installed,
                 const DeltaCase& delta_case) {
    const fs::path folder = copy_installation(dir, installed);
    publish(server, *delta_case.release, 2, delta_case.with_index);
    // Set for every case, 0 included, so a limit left behind by a case that threw does not slow
    // the next one.
    server.rate_limit(delta_case.link_rate);
    if (delta_case.kill_at_share > 0) {
        // The share is of the packed size: 0.9 of a 100,000,000-byte archive kills the updater
        // once 90,000,000 bytes are sent. The measured run below then starts in the same folder,
        // with whatever the killed one left there.
        kill_during_download(server, folder,
                             static_cast<std::uint64_t>(delta_case.kill_at_share *
                                                        static_cast<double>(delta_case.release->size)));
    }
    CaseRun run = run_updater(server, folder);
    server.rate_limit(0);
    // An exit status of 0 does not show that anything was installed, so the recorded version is
    // checked too.
    if (recorded_version(folder) != 2) {
        throw std::runtime_error("the run left another version recorded than 2");
    }
    return run;
}
