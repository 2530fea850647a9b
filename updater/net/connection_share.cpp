/*
 * Creates one libcurl share handle and marks connections, TLS sessions and DNS results as shared
 * on it; transfers get it through handle(). No lock callbacks are set on it, so its users must
 * take turns.
 */
#include "connection_share.h"

#include "download.h"
#include "download_curl_setup.h"

#include <curl/curl.h>

struct ConnectionShare::Handle {
    struct Cleanup {
        void operator()(CURLSH* share) const { curl_share_cleanup(share); }
    };
    std::unique_ptr<CURLSH, Cleanup> share;
};

ConnectionShare::ConnectionShare() : handle_(std::make_unique<Handle>()) {
    initialise_curl_once();
    handle_->share.reset(curl_share_init());
    if (!handle_->share) {
        throw DownloadError("cannot create a libcurl share handle");
    }
    for (const curl_lock_data data :
         {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
        // A throw here leaks nothing: handle_ is already a finished member, so it is destroyed and
        // frees the share.
        if (curl_share_setopt(handle_->share.get(), CURLSHOPT_SHARE, data) != CURLSHE_OK) {
            throw DownloadError("libcurl cannot share connections between downloads");
        }
    }
}

ConnectionShare::~ConnectionShare() = default;

void* ConnectionShare::handle() const { return handle_->share.get(); }
