#include "support/update_server_impl.h"

#include "support/temp_dir.h"
#include "updater/record/paths.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace test_server;

// Callbacks and socket options are set before binding, because the options apply to the listening
// socket as it is created. Port 0 asks the system for a free one.
void UpdateServer::Impl::start(int wanted_port, bool tcp_nodelay) {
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
    // TCP_NODELAY, when asked for, is inherited by the accepted connections.
    server.set_socket_options([tcp_nodelay](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        if (tcp_nodelay) {
            setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
        }
    });
#endif
    // Both ways of binding end in one value to check. A wanted port 8443 gives 8443 when it is
    // free and -1 when it is taken, and the error then names ":8443".
    port = wanted_port == 0 ? server.bind_to_any_port("127.0.0.1")
                            : (server.bind_to_port("127.0.0.1", wanted_port) ? wanted_port : -1);
    if (port <= 0) {
        const std::string where = wanted_port == 0 ? "" : ":" + std::to_string(wanted_port);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1" + where +
                                 " (is the port in use?)");
    }
    // The socket is already bound, so a failure to listen has been thrown on the caller's thread
    // and the port is known before any request arrives.
    thread = std::thread([this] { server.listen_after_bind(); });
    // stop() does nothing before the accept loop runs, so wait for it.
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The order matters: the flag and the signal first cut short responses that are pausing, which
// would otherwise hold up the join. Setting the flag under the lock keeps a thread about to wait
// from missing the signal. Call it once, since a second join would throw.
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

// Call with the lock held.
const Entry* UpdateServer::Impl::find(const std::string& relative) const {
    const auto found = entries.find(relative);
    return found == entries.end() ? nullptr : &found->second;
}

// True when the whole pause has passed, false as soon as the server is stopping, even if that
// began before the call. The wait gives up the mutex, so other requests go on meanwhile; the
// caller must not hold it.
bool UpdateServer::Impl::pause_unless_stopping(std::chrono::microseconds pause) {
    std::unique_lock lock(mutex);
    return !stopping_signal.wait_for(lock, pause, [this] { return stopping; });
}

// A plain C callback, so the object comes in as the last argument given at registration. The
// success code lets the handshake continue.
int UpdateServer::Impl::count_connection(SSL*, int*, void* self) {
    ++static_cast<Impl*>(self)->connections;
    return SSL_CLIENT_HELLO_SUCCESS;
}

UpdateServer::UpdateServer(const TestPki& pki) : UpdateServer(pki, Options()) {}

// If start() throws, the destructor does not run, so stop() is not called on a server that never
// started.
UpdateServer::UpdateServer(const TestPki& pki, Options options)
    : impl_(std::make_unique<Impl>(pki, options)) {
    impl_->start(options.port, options.tcp_nodelay);
}

UpdateServer::~UpdateServer() { impl_->stop(); }

int UpdateServer::port() const { return impl_->port; }

std::string UpdateServer::base_url() const { return impl_->base_url(); }

std::string UpdateServer::url(const std::string& relative) const { return impl_->url(relative); }

// The new content replaces the pointer, not the bytes behind it, so a holder of the old pointer
// keeps the old content intact. The version goes up even when the bytes are the same.
void UpdateServer::put(const std::string& relative, std::string content) {
    auto shared = std::make_shared<const std::string>(std::move(content));
    impl_->change(relative, [&](Entry& entry) {
        entry.content = std::move(shared);
        ++entry.version;
    });
}

// Names are relative to the folder with forward slashes on every system: sub/a.txt inside it is
// stored as "sub/a.txt". Entries the folder lacks stay as they are.
void UpdateServer::put_folder(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            put(entry.path().lexically_relative(folder).generic_string(),
                read_file(entry.path()));
        }
    }
}

// Only the content goes; the entry keeps its request count and recorded headers, so a test can
// still ask about them.
void UpdateServer::remove(const std::string& relative) {
    impl_->change(relative, [](Entry& entry) { entry.content.reset(); });
}

void UpdateServer::validators(const std::string& relative, Validators validators) {
    impl_->change(relative, [&](Entry& entry) { entry.validators = validators; });
}

int UpdateServer::requests(const std::string& relative) const {
    std::lock_guard lock(impl_->mutex);
    const Entry* entry = impl_->find(relative);
    return entry == nullptr ? 0 : entry->requests;
}

std::vector<std::string> UpdateServer::range_headers(const std::string& relative) const {
    return request_headers(relative, "Range");
}

// Gives one value per recorded request, empty where the header was absent, so positions match the
// requests. A plain request followed by a resumed one gives {"", "bytes=100-"} for "Range".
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
