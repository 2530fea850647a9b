/*
 * Prepares libcurl for a transfer: global setup, https and certificate rules, time limits, and the
 * headers that ask for part of a file. Almost every option goes through set_curl_option(), so a
 * refused one stops the setup with an exception. An Expectation's end lies one past the last byte,
 * while HTTP names the last byte itself; range_header_value() converts between the two.
 */
#include "download_curl_setup.h"

#include <mutex>

namespace {

constexpr long max_redirects = 10;

}  // namespace

void initialise_curl_once() {
    static std::once_flag once;
    // If the function throws, the flag stays unset, so the next call tries the setup again instead
    // of taking it for done.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw DownloadError("cannot initialise libcurl");
        }
    });
}

void require_verified_https(CURL* handle, const std::string& ca_file) {
    // A redirect must not leave https either.
    set_curl_option(handle, CURLOPT_PROTOCOLS_STR, "https");
    set_curl_option(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set_curl_option(handle, CURLOPT_FOLLOWLOCATION, 1L);
    set_curl_option(handle, CURLOPT_MAXREDIRS, max_redirects);
    set_curl_option(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name; the peer check alone would
    // accept a valid certificate issued for another host.
    set_curl_option(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) {
        set_curl_option(handle, CURLOPT_CAINFO, ca_file.c_str());
        // Else libcurl trusts its default folder of authorities as well. TLS back ends
        // without such a folder (Schannel) do not know the option.
        const CURLcode code = curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<char*>(nullptr));
        if (code != CURLE_NOT_BUILT_IN && code != CURLE_OK) {
            throw TransferSetupError(std::string("libcurl refused a setting: ") +
                                     curl_easy_strerror(code));
        }
    }
}

void set_transfer_limits(CURL* handle, const DownloadLimits& limits) {
    set_curl_option(handle, CURLOPT_CONNECTTIMEOUT_MS,
                    static_cast<long>(limits.connect_timeout.count()));
    set_curl_option(handle, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second);
    set_curl_option(handle, CURLOPT_LOW_SPEED_TIME,
                    static_cast<long>(limits.low_speed_window.count()));
    // Time-outs without signals: the program runs more than one thread.
    set_curl_option(handle, CURLOPT_NOSIGNAL, 1L);
}

void RangeRequest::apply(CURL* handle, const Expectation& asked) {
    headers_.reset();
    range_ = range_header_value(asked);
    // If-Range means something only beside a Range header. Without a validator the range is asked
    // for unconditionally.
    if (!range_.empty() && !asked.validator.empty()) {
        const std::string if_range = "If-Range: " + asked.validator;
        headers_.reset(curl_slist_append(nullptr, if_range.c_str()));
        if (!headers_) {
            throw TransferSetupError("cannot build the request's headers");
        }
    }
    // Both options are set on each call, to null when there is nothing to send; a handle used
    // again would otherwise keep the previous request's range and headers.
    set_curl_option(handle, CURLOPT_RANGE, range_.empty() ? nullptr : range_.c_str());
    set_curl_option(handle, CURLOPT_HTTPHEADER, headers_.get());
}

std::string range_header_value(const Expectation& asked) {
    if (asked.end) {
        // Checked before the subtraction below: offset 400 with end 400 would give "400-399", and
        // an end of 0 would wrap around.
        if (*asked.end <= asked.offset) {
            throw TransferSetupError("an empty range of bytes " + std::to_string(asked.offset) +
                                     "-" + std::to_string(*asked.end) + " was asked for");
        }
        return std::to_string(asked.offset) + "-" + std::to_string(*asked.end - 1);
    }
    return asked.offset > 0 ? std::to_string(asked.offset) + "-" : std::string();
}
