#pragma once

#include <memory>

// Connections and TLS sessions that downloads made one after another share: the ranges of a
// rebuilt archive then go over the connection the first one opened, rather than a new
// connection and TLS handshake each, which over a distant server costs round trips per
// request. Each download still checks the server's certificate as before. One thread at a
// time: downloads that share it run one after another.
class ConnectionShare {
public:
    // Throws DownloadError when libcurl cannot make one.
    ConnectionShare();
    ~ConnectionShare();
    ConnectionShare(const ConnectionShare&) = delete;
    ConnectionShare& operator=(const ConnectionShare&) = delete;

    // libcurl's share handle (a CURLSH*), for the transfers.
    void* handle() const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};
