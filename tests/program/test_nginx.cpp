// The real program against a real static web server: nginx, started as a child on the port
// the test build of the program talks to, with the tests' certificate, serving what
// scripts/publish wrote. Version 1 is installed by a whole download; version 2, a few files
// changed, is then rebuilt from the installed copy with range requests that nginx answers
// (If-Range with its own ETag), fetching less than the archive.

#include "support/file_tree.h"
#include "support/installation.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "updater/record/paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::optional<fs::path> find_nginx() {
    std::vector<fs::path> folders = {"/usr/sbin", "/usr/local/sbin"};
    if (const char* path = std::getenv("PATH")) {
        std::stringstream list(path);
        for (std::string folder; std::getline(list, folder, ':');) {
            folders.emplace_back(folder);
        }
    }
    for (const fs::path& folder : folders) {
        if (fs::is_regular_file(folder / "nginx")) {
            return folder / "nginx";
        }
    }
    return std::nullopt;
}

// Each request's path, status, body bytes sent, Range, If-Range and the ETag sent, one line
// each.
constexpr const char* access_log_format =
    R"('$request_uri $status $body_bytes_sent "$http_range" "$http_if_range" "$sent_http_etag"')";

// A configuration that needs no root and writes nothing outside `dir`: one process in the
// foreground, its pid, logs and temporary files in `dir`, serving `root` over TLS.
std::string nginx_config(const fs::path& dir, const fs::path& root, const TestPki& pki, int port) {
    const std::string d = dir.string();
    std::string config = "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    config += "pid " + d + "/nginx.pid;\nerror_log " + d + "/error.log info;\n";
    config += "events { worker_connections 64; }\nhttp {\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        config += std::string("  ") + temp + "_temp_path " + d + "/" + temp + ";\n";
    }
    config += std::string("  log_format ranges ") + access_log_format + ";\n";
    config += "  access_log " + d + "/access.log ranges;\n";
    config += "  default_type application/octet-stream;\n";
    config += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n";
    config += "    ssl_certificate " + pki.cert_file.string() + ";\n";
    config += "    ssl_certificate_key " + pki.key_file.string() + ";\n";
    config += "    root " + root.string() + ";\n  }\n}\n";
    return config;
}

// nginx as a child process, serving `root`; stopped (killed) when the object goes away.
class Nginx {
public:
    Nginx(const fs::path& program, const fs::path& root, const TestPki& pki, int port) {
        write_file(dir_ / "nginx.conf", nginx_config(dir_.path(), root, pki, port));
        process_ = std::make_unique<Process>(
            std::vector<std::string>{program.string(), "-p", dir_.path().string() + "/", "-c",
                                     (dir_ / "nginx.conf").string()},
            dir_.path());
        // nginx writes its pid file once its sockets listen.
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (!fs::exists(dir_ / "nginx.pid")) {
            if (process_->wait(10ms) || std::chrono::steady_clock::now() > limit) {
                throw std::runtime_error("nginx did not start: " + process_->err() +
                                         read_file(dir_ / "error.log"));
            }
        }
    }

    // The access log's lines so far.
    std::vector<std::string> access_log() const { return lines_of(read_file(dir_ / "access.log")); }

private:
    TempDir dir_;
    std::unique_ptr<Process> process_;
};

struct LoggedRequest {
    std::string path;
    int status = 0;
    std::uint64_t body_bytes = 0;
    std::string range;
    std::string if_range;
    std::string etag;
};

LoggedRequest parse_logged(const std::string& line) {
    static const std::regex pattern(R"re(^(\S+) (\d+) (\d+) "([^"]*)" "([^"]*)" "([^"]*)"$)re");
    std::smatch match;
    if (!std::regex_match(line, match, pattern)) {
        throw std::runtime_error("unexpected access log line: " + line);
    }
    return {match[1], std::stoi(match[2]), std::stoull(match[3]), match[4], match[5], match[6]};
}

constexpr int file_count = 40;
constexpr std::size_t file_size = 96 * 1024;

// A product of incompressible files, each its own slice of random bytes; in version 2 three
// of them and the readme start differently.
void write_product(const fs::path& folder, int version) {
    static const std::string bytes = random_bytes(file_count * file_size);
    fs::create_directories(folder / "data");
    for (int i = 0; i < file_count; ++i) {
        std::string content = bytes.substr(i * file_size, file_size);
        if (version == 2 && i % 13 == 5) {
            content.replace(0, 10, "version 2\n");
        }
        write_file(folder / "data" / ("part" + std::to_string(i) + ".bin"), content);
    }
    write_file(folder / "readme.txt", "version " + std::to_string(version) + "\n");
}

void publish(const fs::path& product, const fs::path& out, int version) {
    const ProcessResult published =
        run_process({PUBLISH_SCRIPT, "--version", std::to_string(version), "--out", out.string(),
                     product.string()},
                    product.parent_path(), {{"UPDATER_INDEX_TOOL", INDEX_TOOL}});
    ASSERT_EQ(published.status, 0) << published.out << published.err;
    ASSERT_TRUE(fs::exists(out / "update.zip.index")) << published.out;
}

// The served folder holds the files of `published`, and nothing else.
void serve(const fs::path& served, const fs::path& published) {
    fs::remove_all(served);
    fs::create_directories(served);
    fs::copy(published, served, fs::copy_options::recursive);
}

}  // namespace

TEST(NginxServer, AFewChangedFilesAreRebuiltFromTheInstalledCopyWithRangesNginxAnswers) {
    const std::optional<fs::path> nginx_program = find_nginx();
    if (!nginx_program) {
        GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs nginx-light)";
    }
    const TempDir dir;
    for (int version : {1, 2}) {
        const fs::path product = dir / ("product" + std::to_string(version));
        write_product(product, version);
        publish(product, dir / ("dist" + std::to_string(version)), version);
    }
    const fs::path served = dir / "www" / std::string(download_url_path);
    serve(served, dir / "dist1");
    const TestPki pki = make_test_pki(TEST_PKI_DIR);
    const Nginx nginx(*nginx_program, dir / "www", pki, TEST_PORT);

    const Installation installation;
    write_file(installation.record(), R"({"version": 0})");
    const ProcessResult first = installation.run_in_console();
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    ASSERT_TRUE(fs::exists(installation.folder() / "update.zip")) << first.out;

    serve(served, dir / "dist2");
    const std::size_t requests_before = nginx.access_log().size();
    const ProcessResult second = installation.run_in_console();
    ASSERT_EQ(second.status, 0) << second.out << second.err;

    static const std::regex rebuilt(
        R"(^update\.zip: .+ reused from the installed copy, .+ fetched in \d+ requests?$)");
    bool logged = false;
    for (const std::string& line : lines_of(second.out)) {
        logged = logged || std::regex_match(line, rebuilt);
    }
    EXPECT_TRUE(logged) << second.out;

    const std::uint64_t archive_size = fs::file_size(dir / "dist2" / "update.zip");
    // Only ranges of the archive, each after the first bound to the ETag nginx sent.
    std::uint64_t archive_bytes = 0;
    int ranges = 0;
    const std::vector<std::string> log = nginx.access_log();
    for (std::size_t i = requests_before; i < log.size(); ++i) {
        const LoggedRequest request = parse_logged(log[i]);
        if (request.path.ends_with("/update.zip")) {
            archive_bytes += request.body_bytes;
            EXPECT_EQ(request.status, 206) << log[i];
            EXPECT_TRUE(request.range.starts_with("bytes=")) << log[i];
            if (ranges > 0) {
                EXPECT_EQ(request.if_range, request.etag) << log[i];
            }
            ++ranges;
        }
    }
    EXPECT_GT(ranges, 0);
    EXPECT_LT(archive_bytes, archive_size / 2);

    const FileTree installed = tree_below(installation.folder());
    for (const auto& [path, content] : tree_below(dir / "product2").files) {
        EXPECT_TRUE(installed.files.contains(path) && installed.files.at(path) == content)
            << path << " is not version 2's";
    }
    for (const auto& [path, content] : installed.files) {
        EXPECT_FALSE(is_temporary_file_name(fs::path(path).filename().string())) << path;
    }
    EXPECT_EQ(nlohmann::json::parse(read_file(installation.record())).value("version", -1), 2);
}
