#pragma once

#include "support/test_pki.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A local HTTPS update server on 127.0.0.1 for tests. It serves files put into it below
// download_url_path, honours single Range requests (206 with Content-Range, 416 past the
// end) and If-Range, sends validators (ETag, Last-Modified) that change with every put(),
// and can be told to misbehave per path. `relative` is the part of the URL after
// download_url_path, as it appears in the URL. Every member is thread-safe.
class UpdateServer {
public:
    struct Options {
        int port = 0;  // 0: any free port on 127.0.0.1
        bool foreign_certificate = false;  // present the certificate signed by the other CA
        // Send each piece at once (TCP_NODELAY), as static web servers do. Without it the
        // last piece of an answer waits for the client's delayed acknowledgement, about
        // 40 ms a request: a benchmark of many small range requests measures that instead.
        bool tcp_nodelay = false;
    };

    // Which validators come with the content of a path.
    struct Validators {
        enum class Etag { none, strong, weak };
        Etag etag = Etag::strong;
        bool last_modified = true;
    };

    // An endless body stops here, so a client that never hangs up cannot fill the disk.
    static constexpr std::size_t endless_body_limit = 64 * 1024 * 1024;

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

    // Serves `content` at url(relative), replacing earlier content (a new version: new
    // validators).
    void put(const std::string& relative, std::string content);
    // Serves every file below `folder` at url(its path relative to `folder`, with "/").
    void put_folder(const std::filesystem::path& folder);
    // Forgets the content (404 from now on); faults and counters stay.
    void remove(const std::string& relative);
    // The validators sent with the path's content from now on.
    void validators(const std::string& relative, Validators validators);

    // Fault switches for one path. A status or redirect answers before any content.
    // Answers `status` to every request (times -1) or to the next `times` requests.
    void fail_with_status(const std::string& relative, int status, int times = -1);
    // The next request gets `bytes` bytes of its body, then the connection is dropped.
    void drop_after(const std::string& relative, std::size_t bytes);
    // When the next dropped connection breaks off, `content` is put in place of the old
    // content: the file is republished in the middle of a download.
    void republish_on_drop(const std::string& relative, std::string content);
    // Every request gets `after_bytes` bytes of its body, then nothing for `pause`, then
    // the rest.
    void stall(const std::string& relative, std::chrono::milliseconds pause,
               std::size_t after_bytes = 0);
    // The first request for each range (each Range header, none counting as one) gets its
    // headers and then nothing for `pause`; the same range asked again comes at once.
    void stall_first_tries(const std::string& relative, std::chrono::milliseconds pause);
    // Every body comes `bytes` at a time with `pause` before each piece but the first.
    void drip(const std::string& relative, std::chrono::milliseconds pause,
              std::size_t bytes = 1);
    // Answers `status` with a body of filler bytes that never ends: chunked, or announced
    // with a Content-Length of `declared_length` that it then exceeds.
    void endless(const std::string& relative, int status = 200,
                 std::optional<std::size_t> declared_length = std::nullopt);
    // Answers 206 with bytes first-last of the content (Content-Range "bytes
    // first-last/size"), whatever was asked for: to every request, or only to those with a
    // Range header.
    void wrong_range(const std::string& relative, std::size_t first, std::size_t last,
                     bool range_requests_only = false);
    // Sends the content with neither Content-Length nor chunked framing: the body ends
    // where the connection ends.
    void without_length(const std::string& relative);
    // Answers 302 to the same path over http://.
    void redirect_to_http(const std::string& relative);
    // Answers 302 to url(target_relative).
    void redirect(const std::string& relative, const std::string& target_relative);
    // Clears every fault switch of the path.
    void clear_faults(const std::string& relative);
    // Every body, of every path and connection, goes out through one link of this many bytes
    // per second (0: no limit, as at first), as over a slow line that all downloads share;
    // in slices of 5 ms, so the rate holds within a small part of a second.
    void rate_limit(std::size_t bytes_per_second);
    // Answers range requests with 200 and the whole body, for every path.
    void ignore_ranges(bool ignore);
    // Answers range requests as if they had no If-Range, for every path.
    void ignore_if_range(bool ignore);

    // How many requests came for url(relative).
    int requests(const std::string& relative) const;
    // The Range header of each of those requests in order ("" when there was none).
    std::vector<std::string> range_headers(const std::string& relative) const;
    // Header `name` of each of those requests in order ("" when there was none).
    std::vector<std::string> request_headers(const std::string& relative,
                                             const std::string& name) const;
    // How many body bytes the server sent for url(relative), error bodies included.
    std::size_t bytes_sent(const std::string& relative) const;
    // How many TLS connections clients opened, including ones refused in the handshake.
    int connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
