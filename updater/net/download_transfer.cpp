#include "download_transfer.h"

#include "updater/platform/fs_path.h"
#include "updater/platform/terminal.h"

#include <filesystem>
#include <system_error>

namespace {

constexpr long max_redirects = 10;

}  // namespace

Transfer::Transfer(const std::string& url, AtomicFile& file, const DownloadOptions& options,
                   const std::string& name, const std::string& folder)
    : file_(file),
      options_(options),
      folder_(folder.empty() ? "." : folder),
      handle_(curl_easy_init()),
      stall_watch_(options.limits.stall_timeout),
      progress_(name, options.progress && stdout_is_terminal()) {
    if (!handle_) {
        throw TransferSetupError("cannot create a libcurl handle");
    }
    set(CURLOPT_URL, url.c_str());
    set_target(options.ca_file);
    set_limits(options.limits);
    set_callbacks();
    set(CURLOPT_USERAGENT, download_user_agent().c_str());
}

template <class Value>
void Transfer::set(CURLoption option, Value value) {
    if (const CURLcode code = curl_easy_setopt(handle_.get(), option, value); code != CURLE_OK) {
        throw TransferSetupError(std::string("libcurl refused a setting: ") +
                                 curl_easy_strerror(code));
    }
}

void Transfer::set_target(const std::string& ca_file) {
    // A redirect must not leave https either.
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, max_redirects);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) {
        set(CURLOPT_CAINFO, ca_file.c_str());
        // Else libcurl trusts its default folder of authorities as well. TLS back ends
        // without such a folder (Schannel) do not know the option.
        const CURLcode code =
            curl_easy_setopt(handle_.get(), CURLOPT_CAPATH, static_cast<char*>(nullptr));
        if (code != CURLE_NOT_BUILT_IN && code != CURLE_OK) {
            throw TransferSetupError(std::string("libcurl refused a setting: ") +
                                     curl_easy_strerror(code));
        }
    }
}

void Transfer::set_limits(const DownloadLimits& limits) {
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_window.count()));
    // Time-outs without signals: the program runs more than one thread.
    set(CURLOPT_NOSIGNAL, 1L);
}

void Transfer::set_callbacks() {
    set(CURLOPT_ERRORBUFFER, error_buffer_);
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, this);
    // The progress callback also watches for stalls.
    set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    // Only to learn which proxy from the environment is used: libcurl says so nowhere else.
    // With a debug function, nothing goes to standard error.
    set(CURLOPT_DEBUGFUNCTION, &Transfer::on_debug);
    set(CURLOPT_DEBUGDATA, this);
    set(CURLOPT_VERBOSE, 1L);
}

// A request for the rest names the stored bytes' validator: a server whose file changed
// then sends the whole new file instead of a piece of it.
void Transfer::set_request(const Expectation& asked) {
    request_headers_.reset();
    range_.clear();
    if (asked.offset > 0) {
        range_ = std::to_string(asked.offset) + "-";
        if (!asked.validator.empty()) {
            const std::string if_range = "If-Range: " + asked.validator;
            request_headers_.reset(curl_slist_append(nullptr, if_range.c_str()));
            if (!request_headers_) {
                throw TransferSetupError("cannot build the request's headers");
            }
        }
    }
    set(CURLOPT_RANGE, range_.empty() ? nullptr : range_.c_str());
    set(CURLOPT_HTTPHEADER, request_headers_.get());
}

void Transfer::reset_answer() {
    headers_ = AnswerHeaders();
    plan_.reset();
    discarded_ = 0;
}

TransferOutcome Transfer::run(const Expectation& asked) {
    asked_ = asked;
    set_request(asked);
    reset_answer();
    refusal_.reset();
    failure_ = nullptr;
    stalled_ = false;
    proxy_.reset();
    error_buffer_[0] = '\0';
    stall_watch_.restart();

    const CURLcode code = curl_easy_perform(handle_.get());

    const long status = response_status();
    // An answer without a body (204, 416, an empty file) has had no plan yet.
    if (status > 0 && !plan_ && !failure_) {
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
        attempt.head = plan_ ? head_ : headers_.head(status, false);
    }
    attempt.plan = plan_;
    attempt.stored = file_.size();
    attempt.stalled = stalled_;
    attempt.refusal = failure_ ? storing_failure() : refusal_;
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

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count,
                                void* self) noexcept {
    auto* transfer = static_cast<Transfer*>(self);
    try {
        transfer->headers_.take(std::string_view(data, size * count));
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
    plan_ = plan_body(asked_, head_);
    if (plan_->use == BodyUse::replace && file_.size() > 0) {
        file_.restart();
    }
    if (plan_->use == BodyUse::refuse) {
        refusal_ = plan_->refusal;
    }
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
    if (!plan_) {
        begin_body();
    }
    switch (plan_->use) {
    case BodyUse::refuse:
        return 0;
    case BodyUse::discard:
        // An error page is not the file; one without end must not keep the run going.
        discarded_ += bytes.size();
        return discarded_ > options_.limits.max_error_body ? 0 : bytes.size();
    case BodyUse::replace:
    case BodyUse::append:
        break;
    }
    if (options_.max_bytes && file_.size() + bytes.size() > *options_.max_bytes) {
        refusal_ = Judgement{Verdict::give_up, "the file is larger than the limit of " +
                                                   std::to_string(*options_.max_bytes) + " bytes"};
        return 0;
    }
    if (!leaves_free_space_reserve(bytes.size())) {
        return 0;
    }
    file_.write(bytes);
    return bytes.size();
}

// Checked before every write, so the disk never fills: other programs need the space too.
bool Transfer::leaves_free_space_reserve(std::size_t incoming) {
    std::error_code error;
    const auto space = std::filesystem::space(fs_path(folder_), error);
    const std::uint64_t reserve = options_.limits.free_space_reserve;
    if (error || space.available >= reserve + incoming) {
        return true;  // a file system that cannot tell is written as before
    }
    refusal_ = Judgement{Verdict::give_up,
                         "stopped to keep " + human_size(static_cast<double>(reserve)) +
                             " free on the disk of " + folder_ + " (" +
                             human_size(static_cast<double>(space.available)) + " left)"};
    return false;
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
    if (plan_ && (plan_->use == BodyUse::replace || plan_->use == BodyUse::append)) {
        curl_off_t rate = 0;
        curl_easy_getinfo(handle_.get(), CURLINFO_SPEED_DOWNLOAD_T, &rate);
        progress_.show(file_.size(), plan_->total, static_cast<double>(rate));
    }
    return 0;
}

int Transfer::on_debug(CURL*, curl_infotype type, char* data, std::size_t size,
                       void* self) noexcept {
    if (type != CURLINFO_TEXT) {
        return 0;
    }
    try {
        if (auto proxy = proxy_in_curl_note(std::string_view(data, size))) {
            static_cast<Transfer*>(self)->proxy_ = std::move(proxy);
        }
    } catch (...) {
        // Only a failure's description would have named the proxy.
    }
    return 0;
}
