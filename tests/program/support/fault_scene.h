#pragma once

#include "support/immutable_file.h"
#include "support/mounted_tmpfs.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/update_server.h"
#include "support/zip_builder.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One program build with the port of its local update server and the folder of the
// certificates it trusts. Tests on different lanes can run at the same time.
struct FaultLane {
    std::filesystem::path program;
    std::filesystem::path pki_dir;
    int port = 0;
};
// The lane that runs the rows of `group` (the name a parameterised table's rows were
// instantiated under). Throws std::out_of_range for a group no lane runs.
const FaultLane& fault_lane_of_group(const std::string& group);

// How one start of the program ended.
struct StartResult {
    int status = -1;  // 128 + signal when killed
    std::string out;
    std::string err;
    std::chrono::milliseconds took{0};
    std::optional<long> peak_rss_kib;  // when measured
};

// A product installation at version 1 in the folder "product" of a watched temporary folder
// that also holds files of others, the lane's update server offering version 2, and what a
// test needs to tell the old installation from the new one afterwards.
class FaultScene {
public:
    static constexpr const char* manifest = "update_info.inf";
    static constexpr const char* archive = "app.zip";
    static constexpr const char* index_name = "app.zip.index";
    static const std::string old_record;
    static const std::string new_record;

    explicit FaultScene(const FaultLane& lane);
    ~FaultScene();
    FaultScene(const FaultScene&) = delete;
    FaultScene& operator=(const FaultScene&) = delete;

    const std::filesystem::path& watched() const { return watched_.path(); }
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path working_folder() const { return folder_ / "my_tmp"; }
    std::filesystem::path record() const { return folder_ / "registration.inf"; }

    // Writes version 1 into the installation folder: the program, the record and a few files,
    // one of which no version of the archive holds. Called once, after the folder is ready
    // (a test may first mount a file system on it).
    void install_old_version();
    // Adds a file of the old version (relative path with "/"), writing it.
    void add_old_file(const std::string& relative, const std::string& content);
    // Adds a file of others beside the installation (relative to watched(), with "/"),
    // writing it: nothing may touch it either.
    void add_neighbour_file(const std::string& relative, const std::string& content);
    // Forgets an old file the test took away itself.
    void forget_old_file(const std::string& relative) { old_files_.erase(relative); }
    // Puts a folder link at `relative` in the installation, which the checks then expect to
    // find as it is (until a mend removes it).
    void plant_folder_link(const std::string& relative, const std::filesystem::path& target);

    // Version 2 as published: the archive's members (what the installation then holds is
    // each file member; give `installed` when some members must not be installed) and the
    // manifest listing it.
    void publish(const std::vector<ZipMemberSpec>& members,
                 std::optional<std::map<std::string, std::string>> installed = std::nullopt);
    // Version 2 as published, with the archive's bytes made by the test and the files it
    // installs.
    void publish_archive(std::string bytes, std::map<std::string, std::string> installed);
    // Serves an index of the published archive beside it, named by the manifest, so that a
    // program holding an earlier archive rebuilds this one.
    void publish_index();
    // Publishes `text` as version 2's manifest in place of the one publish() wrote.
    void publish_manifest(std::string text);
    // Puts the published manifest and archive back on the server.
    void serve_published();

    // The lane's server, started with the published files; it answers until stopped.
    UpdateServer& server();
    void start_server(bool foreign_certificate = false);
    void stop_server() { server_.reset(); }
    void serve(const std::string& relative, std::string content);
    std::string url(const std::string& relative) const;

    // Runs the program in console mode to its end; with `measure_memory` under /usr/bin/time,
    // which reports its peak memory (on standard error). With `at_most`, a program still
    // running after that long is a failure, as it is when the scene's time runs out.
    StartResult start(bool measure_memory = false, std::chrono::milliseconds at_most = {});
    // Starts it, and once standard output holds `line` (`times` times) and `ready` (when
    // given) holds, kills it with SIGKILL.
    StartResult start_and_kill(const std::string& line, std::size_t times,
                               const std::function<bool()>& ready);

    // `text` with {working}, {folder}, {watched}, {program}, {manifest_url} and
    // {archive_url} filled in.
    std::string expand(const std::string& text) const;

    // What the installation should hold afterwards.
    enum class Version { old_one, new_one, either };
    // Every check of what holds: nothing written beside the installation folder, every file
    // of the installation (the working folder aside) whole and of the old or the new version
    // as `files` says, the record likewise, no temporary file and no link. Temporary files
    // are allowed only when `killed`: nothing can remove them at a kill, so the next start
    // must. Files in `stay_old` are not expected in their new form, whatever `files` says.
    void expect_installation(Version files, Version record, bool killed,
                             const std::set<std::string>& stay_old = {}) const;

    const std::map<std::string, std::string>& new_files() const { return new_files_; }
    const std::map<std::string, std::string>& old_files() const { return old_files_; }
    const std::string& published_archive() const { return archive_bytes_; }

    // Mounts a tmpfs with `options` on the folder `relative` of the installation ("" for the
    // installation folder itself), creating the folder. Skips the test with the reason when
    // that is not possible (not root, no tmpfs); check testing::Test::IsSkipped().
    void mount_or_skip(const std::string& relative, const std::string& options);
    MountedTmpfs& mounted(const std::string& relative) { return *mounts_.at(relative); }
    // Marks an installation file immutable, or skips the test with the reason.
    void make_immutable_or_skip(const std::string& relative);
    ImmutableFile& immutable(const std::string& relative) { return *immutable_.at(relative); }

private:
    StartResult run(std::vector<std::string> argv, bool measure_memory, const std::string& line,
                    std::size_t times, const std::function<bool()>& ready,
                    std::chrono::milliseconds at_most = {});
    // `at_most`, or less when the scene's time runs out sooner (nothing once it has).
    std::chrono::milliseconds time_left(std::chrono::milliseconds at_most) const;

    const FaultLane& lane_;
    // When the scene stops waiting for the program: well before ctest ends the whole test,
    // which would show nothing of what the program printed.
    const std::chrono::steady_clock::time_point give_up_at_;
    TempDir watched_;
    std::filesystem::path folder_;
    std::string manifest_text_;
    std::string archive_bytes_;
    std::map<std::string, std::string> old_files_;
    std::set<std::string> planted_links_;
    std::map<std::string, std::string> new_files_;
    std::map<std::string, std::string> served_;
    std::optional<UpdateServer> server_;
    // Taken down before the watched folder goes, marks before mounts.
    std::map<std::string, std::unique_ptr<MountedTmpfs>> mounts_;
    std::map<std::string, std::unique_ptr<ImmutableFile>> immutable_;
    struct SiblingSnapshot;
    std::unique_ptr<SiblingSnapshot> siblings_;
};

// Deterministic bytes that do not compress, fast to make in any amount.
std::string incompressible_bytes(std::size_t size, std::uint64_t seed = 1);

// A member that the archive stores uncompressed.
ZipMemberSpec stored_member(std::string name, std::string content);
