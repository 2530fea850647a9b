#include "support/update_server.h"

#include "support/body_pacing.h"
#include "support/temp_dir.h"
#include "updater/record/paths.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace {

constexpr const char* content_type = "application/octet-stream";
constexpr std::size_t chunk_size = 64 * 1024;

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

struct RangeRequest {
    std::size_t first;
    std::optional<std::size_t> last;  // inclusive; none: to the end
};

bool parse_number(std::string_view text, std::size_t& number) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    return error == std::errc() && stop == end;
}

// A single "bytes=first-[last]" range. Anything else is answered with the whole body,
// which a server may always do. (httplib itself answers 416 to a header it cannot parse,
// such as "bytes=4-2", before any handler runs.)
std::optional<RangeRequest> parse_range(std::string_view header) {
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit)) {
        return std::nullopt;
    }
    header.remove_prefix(unit.size());
    const std::size_t dash = header.find('-');
    RangeRequest range{0, std::nullopt};
    if (dash == std::string_view::npos || !parse_number(header.substr(0, dash), range.first)) {
        return std::nullopt;
    }
    if (const std::string_view last = header.substr(dash + 1); !last.empty()) {
        std::size_t number = 0;
        if (!parse_number(last, number)) {
            return std::nullopt;
        }
        range.last = number;
    }
    return range;
}

std::string etag_of(const Entry& entry) {
    const std::string tag = "\"v" + std::to_string(entry.version) + "\"";
    switch (entry.validators.etag) {
    case UpdateServer::Validators::Etag::strong:
        return tag;
    case UpdateServer::Validators::Etag::weak:
        return "W/" + tag;
    case UpdateServer::Validators::Etag::none:
        break;
    }
    return {};
}

// One minute later for every version, from 2024-01-01 on. Call with the lock held.
std::string last_modified_of(const Entry& entry) {
    if (!entry.validators.last_modified) {
        return {};
    }
    const std::time_t when = 1704067200 + std::time_t{60} * entry.version;
    char text[64];
    // std::gmtime's buffer is shared; the server's lock is held here.
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&when));
    return text;
}

// If-Range holds a strong ETag or a date; only an exact match lets the range stand.
bool if_range_matches(const std::string& if_range, const Answer& answer) {
    return (!answer.etag.empty() && !answer.etag.starts_with("W/") && if_range == answer.etag) ||
           (!answer.last_modified.empty() && if_range == answer.last_modified);
}

const char* filler() {
    static const std::string bytes(chunk_size, 'x');
    return bytes.data();
}

}  // namespace

struct UpdateServer::Impl {
    Impl(const TestPki& pki, const Options& options)
        : server(options.foreign_certificate ? pki.other_cert_file.c_str()
                                             : pki.cert_file.c_str(),
                 options.foreign_certificate ? pki.other_key_file.c_str()
                                             : pki.key_file.c_str()) {}

    void start(int wanted_port);
    void stop();
    std::string base_url() const;
    std::string url(const std::string& relative) const;
    template <class Change>
    void change(const std::string& relative, Change change_entry);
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
    bool pause_unless_stopping(std::chrono::milliseconds pause);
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
};

void UpdateServer::Impl::start(int wanted_port) {
    if (!server.is_valid()) {
        throw std::runtime_error("test server: cannot load the certificate");
    }
    // Every connection starts with a ClientHello, also one the client then refuses.
    SSL_CTX_set_client_hello_cb(server.ssl_context(), &Impl::count_connection, this);
    server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        respond(request, response);
    });
    // An idle keep-alive connection holds up stop() for this long.
    server.set_keep_alive_timeout(1);
#ifndef _WIN32
    // httplib sets SO_REUSEPORT, which lets a second server bind a port already in use and
    // take half of its connections. Only SO_REUSEADDR, so a taken port fails here.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
#endif
    port = wanted_port == 0 ? server.bind_to_any_port("127.0.0.1")
                            : (server.bind_to_port("127.0.0.1", wanted_port) ? wanted_port : -1);
    if (port <= 0) {
        const std::string where = wanted_port == 0 ? "" : ":" + std::to_string(wanted_port);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1" + where +
                                 " (is the port in use?)");
    }
    thread = std::thread([this] { server.listen_after_bind(); });
    // stop() does nothing before the accept loop runs, so wait for it.
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void UpdateServer::Impl::stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    stopping_signal.notify_all();
    server.stop();
    thread.join();
}

std::string UpdateServer::Impl::base_url() const {
    return "https://127.0.0.1:" + std::to_string(port) + "/";
}

std::string UpdateServer::Impl::url(const std::string& relative) const {
    return base_url() + std::string(download_url_path) + relative;
}

template <class Change>
void UpdateServer::Impl::change(const std::string& relative, Change change_entry) {
    std::lock_guard lock(mutex);
    change_entry(entries[relative]);
}

// Call with the lock held.
const Entry* UpdateServer::Impl::find(const std::string& relative) const {
    const auto found = entries.find(relative);
    return found == entries.end() ? nullptr : &found->second;
}

void UpdateServer::Impl::respond(const httplib::Request& request, httplib::Response& response) {
    // httplib 0.11 cuts every response to the parsed Range, whatever its status, error
    // pages included; this server answers ranges itself.
    const_cast<httplib::Request&>(request).ranges.clear();
    const Answer answer = take_answer(request);
    if (answer.endless) {
        send_endless(response, answer);
        return;
    }
    if (answer.content) {
        send_content(request, response, answer);
        return;
    }
    response.status = answer.status;
    if (!answer.location.empty()) {
        response.set_header("Location", answer.location);
    }
    response.set_content("status " + std::to_string(answer.status) + "\n", "text/plain");
}

Answer UpdateServer::Impl::take_answer(const httplib::Request& request) {
    // The raw target, so `relative` matches the URL as written, percent signs included.
    const std::string path = request.target.substr(0, request.target.find('?'));
    const std::string prefix = "/" + std::string(download_url_path);
    if (!path.starts_with(prefix)) {
        return {};
    }
    std::lock_guard lock(mutex);
    Answer answer;
    answer.relative = path.substr(prefix.size());
    Entry& entry = entries[answer.relative];
    ++entry.requests;
    entry.request_headers.push_back(request.headers);
    answer.sent = entry.sent;

    if (!entry.redirect_location.empty()) {
        answer.status = 302;
        answer.location = entry.redirect_location;
    } else if (entry.fail_times != 0) {
        answer.status = entry.fail_status;
        entry.fail_times = std::max(-1, entry.fail_times - 1);
    } else if (entry.endless) {
        answer.endless = entry.endless;
        answer.pacing = entry.pacing;
        answer.pacing.limit = endless_body_limit;
    } else if (entry.content) {
        answer.status = 200;
        answer.content = entry.content;
        answer.etag = etag_of(entry);
        answer.last_modified = last_modified_of(entry);
        answer.pacing = entry.pacing;
        entry.pacing.drop_after.reset();
        if (entry.wrong_range &&
            (!entry.wrong_range->range_requests_only || request.has_header("Range"))) {
            answer.wrong_range = entry.wrong_range;
        }
        answer.without_length = entry.without_length;
        answer.honour_ranges = !ignore_ranges;
        answer.honour_if_range = !ignore_if_range;
    }
    return answer;
}

void UpdateServer::Impl::send_content(const httplib::Request& request,
                                      httplib::Response& response, const Answer& answer) {
    const std::size_t size = answer.content->size();
    std::size_t first = 0;
    std::size_t last = size - 1;  // wraps for an empty body, which is never sliced
    response.status = 200;
    if (!answer.etag.empty()) {
        response.set_header("ETag", answer.etag);
    }
    if (!answer.last_modified.empty()) {
        response.set_header("Last-Modified", answer.last_modified);
    }
    if (answer.wrong_range) {
        first = std::min(answer.wrong_range->first, size - 1);
        last = std::min(answer.wrong_range->last, size - 1);
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                 std::to_string(last) + "/" +
                                                 std::to_string(size));
    } else if (answer.honour_ranges) {
        response.set_header("Accept-Ranges", "bytes");
        auto range = parse_range(request.get_header_value("Range"));
        if (range && request.has_header("If-Range") && answer.honour_if_range &&
            !if_range_matches(request.get_header_value("If-Range"), answer)) {
            range.reset();  // the file changed: the whole of the new one
        }
        if (range && range->first >= size) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        if (range && range->first <= range->last.value_or(size - 1)) {
            first = range->first;
            last = std::min(range->last.value_or(size - 1), size - 1);
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                     std::to_string(last) + "/" +
                                                     std::to_string(size));
        }
    }
    if (size == 0) {
        response.set_content(std::string(), content_type);
    } else if (answer.without_length) {
        // The end of the body is the end of the connection.
        response.set_header("Connection", "close");
        response.set_content_provider(
            content_type, body_provider_without_length(answer, first, last - first + 1));
    } else {
        response.set_content_provider(last - first + 1, content_type,
                                      body_provider(answer, first));
    }
}

void UpdateServer::Impl::send_endless(httplib::Response& response, const Answer& answer) {
    response.status = answer.endless->status;
    auto provider = [pacer = make_pacer(answer.pacing), sent = answer.sent](
                        std::size_t offset, httplib::DataSink& sink) mutable {
        const auto count = pacer.next_piece(offset, chunk_size);
        if (!count) {
            return false;
        }
        *sent += *count;
        return sink.write(filler(), *count);
    };
    if (answer.endless->declared_length) {
        response.set_content_provider(
            *answer.endless->declared_length, content_type,
            [provider](std::size_t offset, std::size_t, httplib::DataSink& sink) mutable {
                return provider(offset, sink);
            });
    } else {
        response.set_chunked_content_provider(content_type, provider);
    }
}

BodyPacer UpdateServer::Impl::make_pacer(const BodyPacing& pacing) {
    return BodyPacer(pacing, chunk_size, [this](std::chrono::milliseconds pause) {
        return pause_unless_stopping(pause);
    });
}

// Sends the body from `first` on in pieces, as the path's pacing says.
httplib::ContentProvider UpdateServer::Impl::body_provider(const Answer& answer,
                                                           std::size_t first) {
    return [this, content = answer.content, first, relative = answer.relative,
            pacer = make_pacer(answer.pacing), sent = answer.sent](
               std::size_t offset, std::size_t length, httplib::DataSink& sink) mutable {
        const auto count = pacer.next_piece(offset, length);
        if (!count) {
            if (pacer.dropped()) {
                republish(relative);
            }
            return false;  // httplib closes the connection
        }
        *sent += *count;
        return sink.write(content->data() + first + offset, *count);
    };
}

httplib::ContentProviderWithoutLength UpdateServer::Impl::body_provider_without_length(
    const Answer& answer, std::size_t first, std::size_t size) {
    return [provider = body_provider(answer, first), size](std::size_t offset,
                                                           httplib::DataSink& sink) mutable {
        if (offset >= size) {
            sink.done();
            return true;
        }
        return provider(offset, size - offset, sink);
    };
}

void UpdateServer::Impl::republish(const std::string& relative) {
    std::lock_guard lock(mutex);
    Entry& entry = entries[relative];
    if (entry.republish) {
        entry.content = std::make_shared<const std::string>(std::move(*entry.republish));
        entry.republish.reset();
        ++entry.version;
    }
}

bool UpdateServer::Impl::pause_unless_stopping(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex);
    return !stopping_signal.wait_for(lock, pause, [this] { return stopping; });
}

int UpdateServer::Impl::count_connection(SSL*, int*, void* self) {
    ++static_cast<Impl*>(self)->connections;
    return SSL_CLIENT_HELLO_SUCCESS;
}

UpdateServer::UpdateServer(const TestPki& pki) : UpdateServer(pki, Options()) {}

UpdateServer::UpdateServer(const TestPki& pki, Options options)
    : impl_(std::make_unique<Impl>(pki, options)) {
    impl_->start(options.port);
}

UpdateServer::~UpdateServer() { impl_->stop(); }

int UpdateServer::port() const { return impl_->port; }

std::string UpdateServer::base_url() const { return impl_->base_url(); }

std::string UpdateServer::url(const std::string& relative) const { return impl_->url(relative); }

void UpdateServer::put(const std::string& relative, std::string content) {
    auto shared = std::make_shared<const std::string>(std::move(content));
    impl_->change(relative, [&](Entry& entry) {
        entry.content = std::move(shared);
        ++entry.version;
    });
}

void UpdateServer::put_folder(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            put(entry.path().lexically_relative(folder).generic_string(),
                read_file(entry.path()));
        }
    }
}

void UpdateServer::remove(const std::string& relative) {
    impl_->change(relative, [](Entry& entry) { entry.content.reset(); });
}

void UpdateServer::validators(const std::string& relative, Validators validators) {
    impl_->change(relative, [&](Entry& entry) { entry.validators = validators; });
}

void UpdateServer::fail_with_status(const std::string& relative, int status, int times) {
    impl_->change(relative, [&](Entry& entry) {
        entry.fail_status = status;
        entry.fail_times = times;
    });
}

void UpdateServer::drop_after(const std::string& relative, std::size_t bytes) {
    impl_->change(relative, [&](Entry& entry) { entry.pacing.drop_after = bytes; });
}

void UpdateServer::republish_on_drop(const std::string& relative, std::string content) {
    impl_->change(relative, [&](Entry& entry) { entry.republish = std::move(content); });
}

void UpdateServer::stall(const std::string& relative, std::chrono::milliseconds pause,
                         std::size_t after_bytes) {
    impl_->change(relative, [&](Entry& entry) {
        entry.pacing.stall = BodyPacing::Stall{pause, after_bytes};
    });
}

void UpdateServer::drip(const std::string& relative, std::chrono::milliseconds pause,
                        std::size_t bytes) {
    impl_->change(relative,
                  [&](Entry& entry) { entry.pacing.drip = BodyPacing::Drip{pause, bytes}; });
}

void UpdateServer::endless(const std::string& relative, int status,
                           std::optional<std::size_t> declared_length) {
    impl_->change(relative,
                  [&](Entry& entry) { entry.endless = Endless{status, declared_length}; });
}

void UpdateServer::wrong_range(const std::string& relative, std::size_t first, std::size_t last,
                               bool range_requests_only) {
    impl_->change(relative, [&](Entry& entry) {
        entry.wrong_range = WrongRange{first, last, range_requests_only};
    });
}

void UpdateServer::without_length(const std::string& relative) {
    impl_->change(relative, [](Entry& entry) { entry.without_length = true; });
}

void UpdateServer::redirect_to_http(const std::string& relative) {
    const std::string target = "http" + impl_->url(relative).substr(std::string("https").size());
    impl_->change(relative, [&](Entry& entry) { entry.redirect_location = target; });
}

void UpdateServer::redirect(const std::string& relative, const std::string& target_relative) {
    const std::string target = impl_->url(target_relative);
    impl_->change(relative, [&](Entry& entry) { entry.redirect_location = target; });
}

void UpdateServer::clear_faults(const std::string& relative) {
    impl_->change(relative, [](Entry& entry) {
        entry.fail_times = 0;
        entry.pacing = {};
        entry.republish.reset();
        entry.endless.reset();
        entry.wrong_range.reset();
        entry.without_length = false;
        entry.redirect_location.clear();
    });
}

void UpdateServer::ignore_ranges(bool ignore) {
    std::lock_guard lock(impl_->mutex);
    impl_->ignore_ranges = ignore;
}

void UpdateServer::ignore_if_range(bool ignore) {
    std::lock_guard lock(impl_->mutex);
    impl_->ignore_if_range = ignore;
}

int UpdateServer::requests(const std::string& relative) const {
    std::lock_guard lock(impl_->mutex);
    const Entry* entry = impl_->find(relative);
    return entry == nullptr ? 0 : entry->requests;
}

std::vector<std::string> UpdateServer::range_headers(const std::string& relative) const {
    return request_headers(relative, "Range");
}

std::vector<std::string> UpdateServer::request_headers(const std::string& relative,
                                                       const std::string& name) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> values;
    if (const Entry* entry = impl_->find(relative)) {
        for (const httplib::Headers& headers : entry->request_headers) {
            const auto found = headers.find(name);
            values.push_back(found == headers.end() ? std::string() : found->second);
        }
    }
    return values;
}

std::size_t UpdateServer::bytes_sent(const std::string& relative) const {
    std::lock_guard lock(impl_->mutex);
    const Entry* entry = impl_->find(relative);
    return entry == nullptr ? 0 : entry->sent->load();
}

int UpdateServer::connections() const { return impl_->connections; }
