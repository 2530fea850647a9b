#include "download_transfer.h"

#include "connection_share.h"
#include "updater/platform/terminal.h"

namespace {

// "HTTP/1.1 302 Found": libcurl follows it with a new request, maybe on a new connection.
bool is_redirect_status_line(std::string_view line) {
    const std::size_t blank = line.find(' ');
    return line.starts_with("HTTP/") && blank != std::string_view::npos &&
           line.substr(blank + 1).starts_with('3');
}

}  // namespace

Transfer::Transfer(const std::string& url, AtomicFile& file, const DownloadOptions& options,
                   const std::string& name, const std::string& folder)
    : file_(file),
      options_(options),
      handle_(curl_easy_init()),
      stall_watch_(options.limits.stall_timeout),
      progress_(name, options.progress && stdout_is_terminal()),
      body_(file, options, folder) {
    if (!handle_) {
        throw TransferSetupError("cannot create a libcurl handle");
    }
    set_curl_option(handle_.get(), CURLOPT_URL, url.c_str());
    require_verified_https(handle_.get(), options.ca_file);
    set_transfer_limits(handle_.get(), options.limits);
    set_callbacks();
    set_curl_option(handle_.get(), CURLOPT_USERAGENT, download_user_agent().c_str());
    if (options.connections != nullptr) {
        set_curl_option(handle_.get(), CURLOPT_SHARE,
                        static_cast<CURLSH*>(options.connections->handle()));
    }
}

void Transfer::set_callbacks() {
    set_curl_option(handle_.get(), CURLOPT_ERRORBUFFER, error_buffer_);
    set_curl_option(handle_.get(), CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set_curl_option(handle_.get(), CURLOPT_HEADERDATA, this);
    set_curl_option(handle_.get(), CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set_curl_option(handle_.get(), CURLOPT_WRITEDATA, this);
    // The progress callback also watches for stalls.
    set_curl_option(handle_.get(), CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    set_curl_option(handle_.get(), CURLOPT_XFERINFODATA, this);
    set_curl_option(handle_.get(), CURLOPT_NOPROGRESS, 0L);
    // Only to learn which proxy from the environment is used: libcurl says so nowhere else.
    // With a debug function, nothing goes to standard error.
    set_curl_option(handle_.get(), CURLOPT_DEBUGFUNCTION, &Transfer::on_debug);
    set_curl_option(handle_.get(), CURLOPT_DEBUGDATA, this);
    set_curl_option(handle_.get(), CURLOPT_VERBOSE, 1L);
}

TransferOutcome Transfer::run(const Expectation& asked) {
    asked_ = asked;
    range_request_.apply(handle_.get(), asked);
    headers_ = AnswerHeaders();
    body_.reset();
    failure_ = nullptr;
    stalled_ = false;
    request_sent_ = false;
    proxy_.reset();
    error_buffer_[0] = '\0';
    stall_watch_.restart();

    const CURLcode code = curl_easy_perform(handle_.get());

    const long status = response_status();
    // An answer without a body (204, 416, an empty file) has had no plan yet.
    if (status > 0 && !body_.plan() && !failure_) {
        try {
            begin_body();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }
    TransferOutcome outcome;
    Attempt& attempt = outcome.attempt;
    attempt.code = code;
    if (status > 0) {
        attempt.head = body_.plan() ? head_ : headers_.head(status, false);
    }
    attempt.plan = body_.plan();
    attempt.stored = file_.size();
    attempt.stalled = stalled_ || fell_below_low_speed(code);
    attempt.refusal = failure_ ? storing_failure() : body_.refusal();
    attempt.error = explanation(code);
    outcome.redirected_to = redirected_to();
    outcome.proxy = proxy_;
    return outcome;
}

long Transfer::response_status() const {
    long status = 0;
    curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// libcurl's effective URL is the given one normalised (dot segments resolved), so only the
// redirect count tells whether a redirect happened. It also counts one that libcurl then
// refused to follow.
std::string Transfer::redirected_to() const {
    long redirects = 0;
    char* last = nullptr;
    if (curl_easy_getinfo(handle_.get(), CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK ||
        redirects == 0 ||
        curl_easy_getinfo(handle_.get(), CURLINFO_EFFECTIVE_URL, &last) != CURLE_OK ||
        last == nullptr) {
        return {};
    }
    return last;
}

std::string Transfer::explanation(CURLcode code) const {
    if (stalled_) {
        return "no data arrived for " + std::to_string(options_.limits.stall_timeout.count()) +
               " ms";
    }
    return error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code);
}

std::optional<Judgement> Transfer::storing_failure() const {
    try {
        std::rethrow_exception(failure_);
    } catch (const std::exception& error) {
        return Judgement{Verdict::give_up, error.what()};
    } catch (...) {
        return Judgement{Verdict::give_up, "an unknown failure while storing the file"};
    }
}

// libcurl ends a transfer below the low-speed limit with the code of a connect time-out.
// Only the low-speed limit can end one that way once the connection stands: no overall
// time limit is set.
bool Transfer::fell_below_low_speed(CURLcode code) const {
    return code == CURLE_OPERATION_TIMEDOUT && request_sent_;
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count,
                                void* self) noexcept {
    auto* transfer = static_cast<Transfer*>(self);
    try {
        const std::string_view line(data, size * count);
        if (is_redirect_status_line(line)) {
            transfer->request_sent_ = false;
        }
        transfer->headers_.take(line);
        return size * count;
    } catch (...) {
        transfer->failure_ = std::current_exception();
        return 0;  // a short count makes libcurl abort the transfer
    }
}

// The answer's headers are complete: decide what its body is.
void Transfer::begin_body() {
    long version = CURL_HTTP_VERSION_NONE;
    curl_easy_getinfo(handle_.get(), CURLINFO_HTTP_VERSION, &version);
    head_ = headers_.head(response_status(), version != CURL_HTTP_VERSION_NONE &&
                                                 version != CURL_HTTP_VERSION_1_0 &&
                                                 version != CURL_HTTP_VERSION_1_1);
    body_.plan(asked_, head_);
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count,
                              void* self) noexcept {
    auto* transfer = static_cast<Transfer*>(self);
    try {
        return transfer->store(std::string_view(data, size * count));
    } catch (...) {
        transfer->failure_ = std::current_exception();
        return 0;
    }
}

std::size_t Transfer::store(std::string_view bytes) {
    if (!body_.plan()) {
        begin_body();
    }
    return body_.store(bytes);
}

int Transfer::on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t,
                          curl_off_t) noexcept {
    try {
        return static_cast<Transfer*>(self)->watch(static_cast<std::uint64_t>(received));
    } catch (...) {
        return 0;  // a progress line is not worth a failed download
    }
}

int Transfer::watch(std::uint64_t received) {
    if (stall_watch_.stalled(received)) {
        stalled_ = true;
        return 1;  // aborts the transfer
    }
    if (body_.holds_the_file()) {
        curl_off_t rate = 0;
        curl_easy_getinfo(handle_.get(), CURLINFO_SPEED_DOWNLOAD_T, &rate);
        progress_.show(file_.size(), body_.plan()->total, static_cast<double>(rate));
    }
    return 0;
}

int Transfer::on_debug(CURL*, curl_infotype type, char* data, std::size_t size,
                       void* self) noexcept {
    try {
        static_cast<Transfer*>(self)->take_note(type, std::string_view(data, size));
    } catch (...) {
        // Only a failure's description would have named the proxy.
    }
    return 0;
}

// libcurl's running commentary: the one place that says which proxy is used and when the
// request has gone out.
void Transfer::take_note(curl_infotype type, std::string_view text) {
    if (type == CURLINFO_HEADER_OUT && !text.starts_with("CONNECT ")) {
        request_sent_ = true;
    } else if (type == CURLINFO_TEXT) {
        if (auto proxy = proxy_in_curl_note(text)) {
            proxy_ = std::move(proxy);
        }
    }
}
