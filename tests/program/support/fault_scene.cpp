/*
 * Runs the update program in a scratch installation against a local HTTPS server and checks what
 * it leaves on disk. The publish methods and add_old_file note the contents each version may have
 * in new_files_ and old_files_, while served_ keeps what the server hands out. start and
 * start_and_kill both go through run, under one deadline for the whole scene. expect_installation
 * then compares the folder with the two maps, and the surroundings with a snapshot taken before
 * the program ran.
 */
#include "fault_scene.h"

#include "support/file_tree.h"
#include "support/folder_snapshot.h"
#include "support/peak_memory.h"
#include "updater/archive/archive_index.h"
#include "updater/record/paths.h"
#include "updater/trust/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifndef FAULTS_BIN_DIR
#error "FAULTS_BIN_DIR, FAULTS_PKI_ROOT, FAULTS_FIRST_PORT, FAULTS_LANE_GROUPS come from the build"
#endif

// Both records are compared with registration.inf as whole texts, so even a changed space would
// fail a row.
const std::string FaultScene::old_record = R"({"version": 1})";
const std::string FaultScene::new_record = R"({"version": 2})";

namespace {

constexpr const char* installation_name = "product";
// ctest gives each row 600 s (tests/program/CMakeLists.txt); what is left after this is for
// killing a program that hung and tearing the scene down. The slow row's start takes about
// half of it.
constexpr auto scene_time = 540s;
const Process::EnvChanges no_display = {{"DISPLAY", std::nullopt},
                                        {"WAYLAND_DISPLAY", std::nullopt}};

// Certificates are made once per lane and test process, when its server first starts.
const TestPki& lane_pki(const FaultLane& lane) {
    // Keyed by port, which differs between lanes. References into a std::map stay valid when
    // others are added, so the returned one can be kept.
    static std::map<int, TestPki> made;
    auto found = made.find(lane.port);
    if (found == made.end()) {
        found = made.emplace(lane.port, make_test_pki(lane.pki_dir)).first;
    }
    return found->second;
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: it would match without end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Just the last part of the path is judged, so an ordinary file inside a folder with a temporary
// name does not count as temporary.
bool holds_temporary_name(const std::string& relative) {
    return is_temporary_file_name(fs::path(relative).filename().string());
}

}  // namespace

namespace {

// FAULTS_LANE_GROUPS: the groups of each lane, lanes separated by "|", groups by ":".
std::vector<std::vector<std::string>> lane_groups() {
    // Starts with one open lane for the first groups to go into.
    std::vector<std::vector<std::string>> lanes(1);
    std::string group;
    // The added "|" closes the last group and lane like the others. "a:b|c" is read as "a:b|c|"
    // and gives {a, b}, {c} and an empty lane.
    for (const char c : std::string(FAULTS_LANE_GROUPS) + "|") {
        if (c == ':' || c == '|') {
            lanes.back().push_back(group);
            group.clear();
            if (c == '|') {
                lanes.emplace_back();
            }
        } else {
            group += c;
        }
    }
    // Drops the empty lane that the final "|" opened.
    lanes.pop_back();
    return lanes;
}

}  // namespace

// Lanes differ in program, certificate folder and port, so they can run side by side. A group that
// no lane lists makes at() throw; one listed twice keeps its first lane.
const FaultLane& fault_lane_of_group(const std::string& group) {
    static const std::map<std::string, FaultLane> lanes = [] {
        std::map<std::string, FaultLane> all;
        const auto groups = lane_groups();
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const std::string number = std::to_string(i);
            // Lane 1, for example, gets Update_faults_1, test-pki-faults-1 and the first port plus
            // 1. The port must be the one that lane's server listens on.
            const FaultLane lane{fs::path(FAULTS_BIN_DIR) / ("Update_faults_" + number),
                                 fs::path(FAULTS_PKI_ROOT) / ("test-pki-faults-" + number),
                                 FAULTS_FIRST_PORT + static_cast<int>(i)};
            for (const std::string& name : groups[i]) {
                all.emplace(name, lane);
            }
        }
        return all;
    }();
    return lanes.at(group);
}

// Defined here rather than in the class, so what a snapshot is made of stays within this source
// file.
struct FaultScene::SiblingSnapshot {
    FolderSnapshot before;
};

// The deadline starts here, so time spent on setting up counts against the program's runs.
// canonical() is applied to the watched folder alone because it needs an existing path, and the
// installation folder is created further down.
FaultScene::FaultScene(const FaultLane& lane)
    : lane_(lane),
      give_up_at_(std::chrono::steady_clock::now() + scene_time),
      folder_(fs::canonical(watched_.path()) / installation_name) {
    // Others' files around the installation, which nothing may touch.
    write_file(watched() / "sibling.txt", "a neighbour's file");
    fs::create_directory(watched() / "neighbour");
    write_file(watched() / "neighbour" / "notes.txt", "a neighbour's notes");
    fs::create_directory(folder_);
    siblings_ = std::make_unique<SiblingSnapshot>();
    // Taken after the neighbours are written and with the installation left out, so a later
    // difference means that something was written beside the installation.
    siblings_->before = snapshot_below(watched(), installation_name);
    // No server runs yet, so this just notes what to serve; server() or start_server() hands it
    // over later.
    publish({zip_member("app.txt", "new"), zip_member("lib/x.txt", "new x"),
             zip_member("new.txt", "added")});
}

// Defaulted here, where SiblingSnapshot is a complete type, as deleting it through a smart pointer
// needs.
FaultScene::~FaultScene() = default;

// The record is written but not added to old_files_, because expect_installation judges it by its
// own argument. The program itself is added, so losing or damaging it fails the row.
void FaultScene::install_old_version() {
    fs::copy_file(lane_.program, folder_ / "Update");
    old_files_["Update"] = read_file(folder_ / "Update");
    write_file(record(), old_record);
    add_old_file("app.txt", "old");
    add_old_file("lib/x.txt", "old x");
    // With no new form to take, this file must stay as it is whichever version is expected.
    add_old_file("keep.txt", "no version of the archive holds this");
}

void FaultScene::add_old_file(const std::string& relative, const std::string& content) {
    const fs::path path = folder_ / relative;
    fs::create_directories(path.parent_path());
    write_file(path, content);
    // Noted along with the write: a file put into the installation without an entry here would
    // later be reported as belonging to neither version.
    old_files_[relative] = content;
}

// The link's name is noted so that the walk in expect_installation accepts it; a symbolic link it
// does not know is reported as neither a file nor a folder.
void FaultScene::plant_folder_link(const std::string& relative, const fs::path& target) {
    fs::create_directory_symlink(target, folder_ / relative);
    planted_links_.insert(relative);
}

void FaultScene::add_neighbour_file(const std::string& relative, const std::string& content) {
    const fs::path path = watched() / relative;
    fs::create_directories(path.parent_path());
    write_file(path, content);
    // The snapshot is taken afresh to include the new file. Call this before the program starts,
    // or what the program wrote beside the installation would become part of the expected state.
    siblings_->before = snapshot_below(watched(), installation_name);
}

// Without `installed`, the members themselves say what is installed: folder entries are left out,
// and of two members with one name the later content counts. Give the map when the result differs
// from the members.
void FaultScene::publish(const std::vector<ZipMemberSpec>& members,
                         std::optional<std::map<std::string, std::string>> installed) {
    if (!installed) {
        installed.emplace();
        for (const ZipMemberSpec& member : members) {
            if (!member.name.ends_with('/')) {
                (*installed)[member.name] = member.content;
            }
        }
    }
    publish_archive(zip_bytes(members), std::move(*installed));
}

void FaultScene::publish_archive(std::string bytes, std::map<std::string, std::string> installed) {
    archive_bytes_ = std::move(bytes);
    // Each new archive brings back the plain manifest. A manifest from publish_index or
    // publish_manifest is lost here, so those calls come after publishing the archive.
    manifest_text_ = R"({"version": 2, "files": [")" + std::string(archive) + R"("]})";
    new_files_ = std::move(installed);
    // The merge lays the whole working folder over the installation.
    new_files_[archive] = archive_bytes_;
    new_files_[manifest] = manifest_text_;
    serve_published();
}

// Works on the archive published last, so call it after publish. The index is served but not added
// to new_files_: a copy of it left among the installed files would fail the check.
void FaultScene::publish_index() {
    const TempDir made;
    // The index writer and the digest take paths, so the archive is first written to a temporary
    // folder.
    write_file(made / archive, archive_bytes_);
    write_archive_index((made / archive).string(), (made / index_name).string());
    serve(index_name, read_file(made / index_name));
    // A rebuilt archive is checked against the manifest's digest, so it must give one.
    const std::string name = archive;
    // The result names the archive three times: in the "files" list, as the key of its digest
    // under "sha256" and as the key of its index file under "index".
    manifest_text_ = R"({"version": 2, "files": [")" + name + R"("], "sha256": {")" + name +
                     R"(": ")" + sha256_file_hex((made / archive).string()) +
                     R"("}, "index": {")" + name + R"(": ")" + index_name + R"("}})";
    new_files_[manifest] = manifest_text_;
    serve_published();
}

// Unlike serve(manifest, ...), this changes what counts as published: the text is expected in the
// installation after the update, and serve_published will serve it again.
void FaultScene::publish_manifest(std::string text) {
    manifest_text_ = std::move(text);
    new_files_[manifest] = manifest_text_;
    serve(manifest, manifest_text_);
}

// Undoes an earlier serve() of other content under these two names, since serve() leaves the
// published texts alone.
void FaultScene::serve_published() {
    serve(manifest, manifest_text_);
    serve(archive, archive_bytes_);
}

// Starts the server on first use. run does not do so, so a scene whose program should reach a
// server must call this or start_server first. After a stop, calling it brings the server back.
UpdateServer& FaultScene::server() {
    if (!server_) {
        start_server();
    }
    return *server_;
}

void FaultScene::start_server(bool foreign_certificate) {
    // The old server goes first because both use the lane's one port. Faults set on it go with it;
    // the served files are put back from served_.
    server_.reset();
    server_.emplace(lane_pki(lane_), UpdateServer::Options{lane_.port, foreign_certificate});
    for (const auto& [relative, content] : served_) {
        server_->put(relative, content);
    }
}

void FaultScene::serve(const std::string& relative, std::string content) {
    // Copied before the move below, which may leave `content` empty. A server started later is
    // filled from this map.
    served_[relative] = content;
    if (server_) {
        server_->put(relative, std::move(content));
    }
}

std::string FaultScene::url(const std::string& relative) const {
    return "https://127.0.0.1:" + std::to_string(lane_.port) + "/" +
           std::string(download_url_path) + relative;
}

StartResult FaultScene::start(bool measure_memory, std::chrono::milliseconds at_most) {
    return run({(folder_ / "Update").string()}, measure_memory, "", 0, nullptr, at_most);
}

// `line` must not be empty, as run takes an empty one for an ordinary start without a kill.
// `ready` may be empty; the kill then follows as soon as the line was seen.
StartResult FaultScene::start_and_kill(const std::string& line, std::size_t times,
                                       const std::function<bool()>& ready) {
    return run({(folder_ / "Update").string()}, false, line, times, ready);
}

// Both kinds of start end here. An `at_most` of zero means no limit of its own, just the time the
// scene has left.
StartResult FaultScene::run(std::vector<std::string> argv, bool measure_memory,
                            const std::string& line, std::size_t times,
                            const std::function<bool()>& ready,
                            std::chrono::milliseconds at_most) {
    const auto began = std::chrono::steady_clock::now();
    // When memory is measured, the started process is the measuring wrapper. start_and_kill passes
    // false for this, so the signal below reaches the program itself.
    Process program(measure_memory ? with_peak_memory_report(argv) : argv, folder_, no_display);
    if (!line.empty()) {
        // A missing line is reported without leaving the function, so the program is still killed
        // and waited for.
        EXPECT_TRUE(program.wait_for_output(line, time_left(120s), times))
            << "never logged \"" << line << "\":\n" << program.out() << program.err();
        const auto limit = std::chrono::steady_clock::now() + time_left(60s);
        // Looks every 5 ms until the condition holds. If the limit passes first, the program is
        // killed all the same.
        while (ready && !ready() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(5ms);
        }
        ::kill(program.pid(), SIGKILL);
    }
    StartResult result;
    const std::optional<int> status =
        program.wait(time_left(at_most.count() > 0 ? at_most : scene_time));
    // No status means that the wait ran out. -1 stands for it, a value no exit status has, so it
    // cannot pass for an expected one.
    result.status = status.value_or(-1);
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    result.out = program.out();
    result.err = program.err();
    if (!status) {
        ADD_FAILURE() << "the program still ran after " << result.took.count()
                      << " ms, when the scene's time ran out; standard output so far:\n"
                      << result.out << "standard error so far:\n"
                      << result.err;
    }
    if (measure_memory) {
        // The measured peak is read from standard error, where the wrapper's report stands beside
        // the program's own messages.
        result.peak_rss_kib = reported_peak_memory_kib(result.err);
    }
    return result;
}

std::chrono::milliseconds FaultScene::time_left(std::chrono::milliseconds at_most) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up_at_ - std::chrono::steady_clock::now());
    // With 400 s left and 120 s asked for, the answer is 120 s; with 50 s left it is 50 s, and
    // past the deadline 0. `at_most` must not be negative, since clamp needs its lower bound to be
    // no greater than the upper.
    return std::clamp(left, std::chrono::milliseconds(0), at_most);
}

// Names in braces that are not listed here stay as they are, so a misspelt placeholder shows up as
// a mismatch in the row.
std::string FaultScene::expand(const std::string& text) const {
    std::string expanded = text;
    replace_all(expanded, "{working}", working_folder().string());
    replace_all(expanded, "{folder}", folder_.string());
    replace_all(expanded, "{watched}", watched().string());
    replace_all(expanded, "{program}", (folder_ / "Update").string());
    replace_all(expanded, "{manifest_url}", url(manifest));
    replace_all(expanded, "{archive_url}", url(archive));
    return expanded;
}

// Each file must equal its old or its new form as a whole, which catches half-written ones.
// Version::either for `files` accepts a mixture of both, as a kill may leave. `killed` also allows
// temporary files to remain, and `stay_old` names those that could not be replaced.
void FaultScene::expect_installation(Version files, Version record_version,
                                     bool killed,
                                     const std::set<std::string>& stay_old) const {
    EXPECT_EQ(differences(siblings_->before, snapshot_below(watched(), installation_name)), "")
        << "written beside the installation folder";

    // A record that is no regular file (a FIFO) is not read: that could wait for ever.
    const std::string record_text = !fs::exists(fs::symlink_status(record())) ? "<none>"
                                    : fs::is_regular_file(record())          ? read_file(record())
                                                                              : "<no regular file>";
    switch (record_version) {
    case Version::old_one: EXPECT_EQ(record_text, old_record); break;
    case Version::new_one: EXPECT_EQ(record_text, new_record); break;
    case Version::either:
        EXPECT_TRUE(record_text == old_record || record_text == new_record) << record_text;
        break;
    }

    std::set<std::string> seen;
    // The iterator does not go through symbolic links to folders, so what lies behind a planted
    // link is not taken for part of the installation.
    for (auto it = fs::recursive_directory_iterator(folder_);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = it->path().lexically_relative(folder_).generic_string();
        // symlink_status looks at the link itself; status would report the kind of its target and
        // hide the link.
        const fs::file_type kind = it->symlink_status().type();
        if (relative == "my_tmp") {
            // Without this the loop would skip the folder's own entry but still go down into it.
            it.disable_recursion_pending();
            continue;
        }
        if (holds_temporary_name(relative)) {
            EXPECT_TRUE(killed) << "temporary file left: " << relative;
            continue;
        }
        if (kind == fs::file_type::directory ||
            (kind == fs::file_type::symlink && planted_links_.contains(relative))) {
            continue;
        }
        if (kind != fs::file_type::regular) {
            ADD_FAILURE() << relative << " is neither a file nor a folder";
            continue;
        }
        if (relative == "registration.inf") {
            continue;
        }
        if (relative == lock_file_name) {
            EXPECT_EQ(fs::file_size(it->path()), 0u) << "the lock file holds nothing";
            continue;
        }
        // Reached by regular files that are neither temporary, the record nor the lock file; the
        // checks for lost and missing files below rely on this set.
        seen.insert(relative);
        const std::string content = read_file(it->path());
        const auto old_file = old_files_.find(relative);
        const auto new_file = new_files_.find(relative);
        // A file with the same content in both versions counts as old and as new, and so passes
        // whichever is expected.
        const bool is_old = old_file != old_files_.end() && old_file->second == content;
        const bool is_new = new_file != new_files_.end() && new_file->second == content;
        if (!is_old && !is_new) {
            ADD_FAILURE() << relative << " is neither a whole file of the old version nor of "
                          << "the new one (" << content.size() << " bytes)";
        } else if (files == Version::old_one && !is_old) {
            ADD_FAILURE() << relative << " is of the new version";
        } else if (files == Version::new_one && !is_new && new_file != new_files_.end() &&
                   !stay_old.contains(relative)) {
            // A file without a new form, such as keep.txt, does not get here: for it, being
            // unchanged is right.
            ADD_FAILURE() << relative << " is still of the old version";
        }
    }
    // The update never removes a file of the installation: each is replaced or stays.
    for (const auto& [relative, content] : old_files_) {
        EXPECT_TRUE(seen.contains(relative)) << "file lost: " << relative;
    }
    if (files == Version::new_one) {
        for (const auto& [relative, content] : new_files_) {
            // A name in `stay_old` may also be absent: a new file that could not be put in place
            // has no old form to show.
            EXPECT_TRUE(seen.contains(relative) || stay_old.contains(relative))
                << "new file missing: " << relative;
        }
    }

    // The walk above can pass over the working folder, so it gets its own look. The test for
    // existence comes first because the iterator throws on a missing folder.
    if (!killed && fs::exists(working_folder())) {
        for (const auto& entry : fs::recursive_directory_iterator(working_folder())) {
            EXPECT_FALSE(holds_temporary_name(entry.path().filename().string()))
                << "temporary file left in the working folder: " << entry.path();
        }
    }
}

// GTEST_SKIP returns from this function alone, so the caller must see for itself that the test was
// skipped. An empty `relative` mounts over the installation folder and hides what is in it, so
// mount before install_old_version.
void FaultScene::mount_or_skip(const std::string& relative, const std::string& options) {
    if (!running_as_root()) {
        GTEST_SKIP() << "needs root to mount a size-limited file system";
    }
    const fs::path target = relative.empty() ? folder_ : folder_ / relative;
    fs::create_directories(target);
    try {
        // Kept in the scene so that the mount outlasts this call.
        mounts_[relative] = std::make_unique<MountedTmpfs>(target, options);
    } catch (const std::exception& failure) {
        GTEST_SKIP() << failure.what();
    }
}

void FaultScene::make_immutable_or_skip(const std::string& relative) {
    if (!running_as_root()) {
        GTEST_SKIP() << "needs root to make a file immutable";
    }
    try {
        // The file must already be there. A failure to set the flag skips the test rather than
        // failing it, as it tells nothing about the program.
        immutable_[relative] = std::make_unique<ImmutableFile>(folder_ / relative);
    } catch (const std::exception& failure) {
        GTEST_SKIP() << failure.what();
    }
}

// The same size and seed give the same bytes, so a test can build identical members twice; another
// seed gives a member that differs.
std::string incompressible_bytes(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < size; i += 8) {
        // splitmix64
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        // The second condition cuts the last group short: with a size of 20, the rounds start at
        // 0, 8 and 16, and the last writes 4 bytes.
        for (std::size_t j = 0; j < 8 && i + j < size; ++j) {
            // Takes the lowest byte first by shifting, so the result does not depend on the
            // machine's byte order.
            bytes[i + j] = static_cast<char>(z >> (8 * j));
        }
    }
    return bytes;
}

ZipMemberSpec stored_member(std::string name, std::string content) {
    ZipMemberSpec member = zip_member(std::move(name), std::move(content));
    // Stored without compression, the member takes up its full size in the archive, which tests
    // that count bytes or ranges rely on.
    member.stored = true;
    return member;
}
