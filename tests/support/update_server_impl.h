#pragma once

// What the parts of the test server share: what it knows about each path, how one request is
// answered, and its Impl. update_server.cpp starts and stops it, update_server_requests.cpp
// answers requests, update_server_faults.cpp holds the switches that make it misbehave.

#include "support/body_pacing.h"
#include "support/update_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace test_server {

inline constexpr const char* content_type = "application/octet-stream";
inline constexpr std::size_t chunk_size = 64 * 1024;

using Counter = std::shared_ptr<std::atomic<std::size_t>>;

struct WrongRange {
    std::size_t first;
    std::size_t last;
    bool range_requests_only;
};

struct Endless {
    int status;
    std::optional<std::size_t> declared_length;
};

// What the server knows about one path.
struct Entry {
    std::shared_ptr<const std::string> content;
    int version = 0;  // counts put()s; the validators derive from it
    UpdateServer::Validators validators;
    int fail_status = 0;
    int fail_times = 0;  // -1: always
    BodyPacing pacing;   // drop_after is taken by the next request
    std::optional<std::chrono::milliseconds> first_try_stall;
    std::set<std::string> stalled_ranges;  // the Range headers first_try_stall has stalled
    std::optional<std::string> republish;
    std::optional<Endless> endless;
    std::optional<WrongRange> wrong_range;
    bool without_length = false;
    std::string redirect_location;
    int requests = 0;
    std::vector<httplib::Headers> request_headers;
    Counter sent = std::make_shared<std::atomic<std::size_t>>(0);
};

// How one request is answered, decided under the lock and carried out without it.
struct Answer {
    int status = 404;
    std::string relative;
    std::string location;
    std::shared_ptr<const std::string> content;
    std::string etag;           // empty: none
    std::string last_modified;  // empty: none
    BodyPacing pacing;
    std::optional<Endless> endless;
    std::optional<WrongRange> wrong_range;
    bool without_length = false;
    bool honour_ranges = true;
    bool honour_if_range = true;
    Counter sent;
};

}  // namespace test_server

struct UpdateServer::Impl {
    using Entry = test_server::Entry;
    using Answer = test_server::Answer;

    Impl(const TestPki& pki, const Options& options)
        : server(options.foreign_certificate ? pki.other_cert_file.c_str()
                                             : pki.cert_file.c_str(),
                 options.foreign_certificate ? pki.other_key_file.c_str()
                                             : pki.key_file.c_str()) {}

    void start(int wanted_port, bool tcp_nodelay);
    void stop();
    std::string base_url() const;
    std::string url(const std::string& relative) const;
    // Changes the path's entry under the lock.
    template <class Change>
    void change(const std::string& relative, Change change_entry) {
        std::lock_guard lock(mutex);
        change_entry(entries[relative]);
    }
    const Entry* find(const std::string& relative) const;

    void respond(const httplib::Request& request, httplib::Response& response);
    Answer take_answer(const httplib::Request& request);
    void send_content(const httplib::Request& request, httplib::Response& response,
                      const Answer& answer);
    void send_endless(httplib::Response& response, const Answer& answer);
    BodyPacer make_pacer(const BodyPacing& pacing);
    httplib::ContentProvider body_provider(const Answer& answer, std::size_t first);
    httplib::ContentProviderWithoutLength body_provider_without_length(const Answer& answer,
                                                                       std::size_t first,
                                                                       std::size_t size);
    void republish(const std::string& relative);
    bool pause_unless_stopping(std::chrono::microseconds pause);
    static int count_connection(SSL*, int*, void* self);

    httplib::SSLServer server;
    std::thread thread;
    int port = 0;
    std::atomic<int> connections{0};

    mutable std::mutex mutex;
    std::condition_variable stopping_signal;
    bool stopping = false;
    bool ignore_ranges = false;
    bool ignore_if_range = false;
    std::map<std::string, Entry> entries;
    SharedLink link;  // locks itself
};
