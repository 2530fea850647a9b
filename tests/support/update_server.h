#pragma once

#include "support/test_pki.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A local HTTPS update server on 127.0.0.1 for tests. It serves files put into it below
// download_url_path, honours single Range requests (206 with Content-Range, 416 past the
// end) and can be told to misbehave per path. `relative` is the part of the URL after
// download_url_path, as it appears in the URL. Every member is thread-safe.
class UpdateServer {
public:
    struct Options {
        int port = 0;  // 0: any free port on 127.0.0.1
        bool foreign_certificate = false;  // present the certificate signed by the other CA
    };

    // Listening when the constructor returns. Throws std::runtime_error. (Two constructors
    // rather than a default argument: GCC cannot use Options' member initialisers before
    // UpdateServer is complete.)
    explicit UpdateServer(const TestPki& pki);
    UpdateServer(const TestPki& pki, Options options);
    // Stops promptly, also while a request is stalled, and joins the server thread.
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    int port() const;
    std::string base_url() const;  // "https://127.0.0.1:<port>/"
    // base_url() + download_url_path + relative
    std::string url(const std::string& relative) const;

    // Serves `content` at url(relative), replacing earlier content.
    void put(const std::string& relative, std::string content);
    // Serves every file below `folder` at url(its path relative to `folder`, with "/").
    void put_folder(const std::filesystem::path& folder);
    // Forgets the content (404 from now on); faults and counters stay.
    void remove(const std::string& relative);

    // Fault switches for one path. A status or redirect answers before any content.
    // Answers `status` to every request (times -1) or to the next `times` requests.
    void fail_with_status(const std::string& relative, int status, int times = -1);
    // The next request gets `bytes` bytes of its body, then the connection is dropped.
    void drop_after(const std::string& relative, std::size_t bytes);
    // Every request gets `after_bytes` bytes of its body, then nothing for `pause`, then
    // the rest.
    void stall(const std::string& relative, std::chrono::milliseconds pause,
               std::size_t after_bytes = 0);
    // Answers 302 to the same path over http://.
    void redirect_to_http(const std::string& relative);
    // Answers 302 to url(target_relative).
    void redirect(const std::string& relative, const std::string& target_relative);
    // Clears every fault switch of the path.
    void clear_faults(const std::string& relative);
    // Answers range requests with 200 and the whole body, for every path.
    void ignore_ranges(bool ignore);

    // How many requests came for url(relative).
    int requests(const std::string& relative) const;
    // The Range header of each of those requests in order ("" when there was none).
    std::vector<std::string> range_headers(const std::string& relative) const;
    // How many TLS connections clients opened, including ones refused in the handshake.
    int connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
