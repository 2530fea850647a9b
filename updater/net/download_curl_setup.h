#pragma once

#include "curl_handles.h"
#include "download.h"
#include "download_judge.h"

#include <curl/curl.h>

#include <stdexcept>
#include <string>

// libcurl could not be set up for the URL.
class TransferSetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sets one libcurl option; a refused setting throws TransferSetupError, so no transfer runs
// with a rule silently missing.
template <class Value>
void set_curl_option(CURL* handle, CURLoption option, Value value) {
    if (const CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK) {
        throw TransferSetupError(std::string("libcurl refused a setting: ") +
                                 curl_easy_strerror(code));
    }
}

// HTTPS only, redirects included, with the peer's certificate and host name checked against
// `ca_file` (empty: the system's store).
void require_verified_https(CURL* handle, const std::string& ca_file);

// The connect time-out and the low-speed rule.
void set_transfer_limits(CURL* handle, const DownloadLimits& limits);

// The request's Range and If-Range headers. libcurl reads them during the transfer, so they
// live as long as the request does.
class RangeRequest {
public:
    // A request for the rest, or for a range, names the stored bytes' validator: a server
    // whose file changed then sends the whole new file instead of a piece of it.
    void apply(CURL* handle, const Expectation& asked);

private:
    HeaderList headers_;
    std::string range_;
};

// The Range header's value without its unit, as libcurl takes it: "400-" for the rest from
// byte 400, "400-799" in range mode, empty for the whole file. Throws TransferSetupError for
// an empty range.
std::string range_header_value(const Expectation& asked);

// libcurl's global setup, once per process. Throws DownloadError.
void initialise_curl_once();
