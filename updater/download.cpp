#include "download.h"

#include "atomic_file.h"
#include "platform/terminal.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr long max_redirects = 10;
constexpr auto progress_interval = std::chrono::milliseconds(200);

[[noreturn]] void fail(const std::string& url, const std::string& reason) {
    throw DownloadError("cannot download " + url + ": " + reason);
}

void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw DownloadError("cannot initialise libcurl");
        }
    });
}

struct CurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(char* text) const { curl_free(text); }
};
using EasyHandle = std::unique_ptr<CURL, CurlFree>;
using UrlHandle = std::unique_ptr<CURLU, CurlFree>;
using CurlText = std::unique_ptr<char, CurlFree>;

// The path as libcurl reads the URL: without query and fragment, dot segments resolved.
std::string url_path(const std::string& url) {
    UrlHandle parsed(curl_url());
    char* path = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK) {
        fail(url, "not a valid URL");
    }
    return CurlText(path).get();
}

std::string percent_decoded(const std::string& text, const std::string& url) {
    int length = 0;
    const CurlText decoded(
        curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length));
    if (!decoded) {
        fail(url, "cannot decode its file name");
    }
    return std::string(decoded.get(), static_cast<std::size_t>(length));
}

// Decoded names are checked too, so "%2F" or "%2e%2e" cannot lead outside the folder. A
// NUL would cut the name short at the file system.
bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.ends_with('/') || folder.ends_with('\\')) {
        return folder + name;
    }
    return folder + "/" + name;
}

bool is_success(long status) { return status >= 200 && status < 300; }

bool is_transient_status(long status) {
    return status == 408 || status == 429 || (status >= 500 && status < 600);
}

bool is_transient_error(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2_STREAM:  // a stream reset over HTTP/2
        return true;
    default:
        return false;
    }
}

std::string human_size(double bytes) {
    static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

// One console line that rewrites itself while the download runs and is blanked when the
// object goes away, so later output starts on a clean line.
class ProgressLine {
public:
    ProgressLine(std::string name, bool enabled) : name_(std::move(name)), enabled_(enabled) {}
    ~ProgressLine() {
        if (width_ > 0) {
            print("\r" + std::string(width_, ' ') + "\r");
        }
    }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(std::uint64_t received, std::optional<std::uint64_t> total, double rate) {
        const auto now = Clock::now();
        if (!enabled_ || (width_ > 0 && now - last_shown_ < progress_interval)) {
            return;
        }
        last_shown_ = now;
        std::string text = name_ + ": " + human_size(static_cast<double>(received));
        if (total && *total > 0) {
            text += " of " + human_size(static_cast<double>(*total)) + " (" +
                    std::to_string(received * 100 / *total) + "%)";
        }
        text += ", " + human_size(rate) + "/s";
        width_ = std::max(width_, text.size());
        text.resize(width_, ' ');
        print("\r" + text);
    }

private:
    static void print(const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    std::string name_;
    bool enabled_;
    std::size_t width_ = 0;
    Clock::time_point last_shown_;
};

// Notices when no data has arrived for the time limit.
class StallWatch {
public:
    explicit StallWatch(std::chrono::milliseconds limit) : limit_(limit) {}
    void restart() {
        last_change_ = Clock::now();
        last_received_ = 0;
    }
    bool stalled(curl_off_t received) {
        if (received != last_received_) {
            last_received_ = received;
            last_change_ = Clock::now();
            return false;
        }
        return Clock::now() - last_change_ > limit_;
    }

private:
    std::chrono::milliseconds limit_;
    Clock::time_point last_change_;
    curl_off_t last_received_ = 0;
};

// What one request came to.
struct Attempt {
    CURLcode code = CURLE_OK;
    long status = 0;  // 0: no response
    bool resumed = false;
    bool stalled = false;
    std::string error;  // libcurl's explanation or why the body could not be stored
    std::string redirected_to;  // the last URL asked for, when not the one requested
};

enum class Verdict { done, retry, start_over, give_up };

// The server did not continue where the file left off: 416 when it was already complete,
// 200 when ranges are ignored (libcurl then refuses the body, or skips it when the sizes
// happen to match), 206 from another offset.
bool resume_refused(const Attempt& attempt) {
    return attempt.resumed &&
           (attempt.status == 416 || attempt.status == 200 ||
            (attempt.status == 206 && attempt.code == CURLE_RANGE_ERROR));
}

Verdict judge(const Attempt& attempt) {
    if (resume_refused(attempt)) {
        return Verdict::start_over;
    }
    if (attempt.code == CURLE_OK && is_success(attempt.status)) {
        return Verdict::done;
    }
    if (attempt.stalled) {
        return Verdict::retry;
    }
    // An error status wins over libcurl's code, which may only echo it.
    if (attempt.status >= 400) {
        return is_transient_status(attempt.status) ? Verdict::retry : Verdict::give_up;
    }
    return is_transient_error(attempt.code) ? Verdict::retry : Verdict::give_up;
}

std::string reason(const Attempt& attempt, const DownloadLimits& limits) {
    if (attempt.stalled) {
        return "no data arrived for " + std::to_string(limits.stall_timeout.count()) + " ms";
    }
    if (attempt.code == CURLE_OK || attempt.status >= 400) {
        return "HTTP status " + std::to_string(attempt.status);
    }
    return attempt.error.empty() ? curl_easy_strerror(attempt.code) : attempt.error;
}

std::string describe(const Attempt& attempt, const DownloadLimits& limits) {
    const std::string why = reason(attempt, limits);
    return attempt.redirected_to.empty() ? why
                                         : "redirected to " + attempt.redirected_to + ": " + why;
}

// A libcurl handle set up for one URL, streaming each response into the file.
class Transfer {
public:
    Transfer(const std::string& url, AtomicFile& file, const DownloadOptions& options,
             const std::string& name)
        : url_(url),
          file_(file),
          handle_(curl_easy_init()),
          stall_watch_(options.limits.stall_timeout),
          progress_(name, options.progress && stdout_is_terminal()) {
        if (!handle_) {
            fail(url_, "cannot create a libcurl handle");
        }
        set_target(options.ca_file);
        set_limits(options.limits);
        set_callbacks();
    }

    // Asks for the rest of the file when part of it is there already.
    Attempt run() {
        resume_offset_ = file_.size();
        set(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resume_offset_));
        stall_watch_.restart();
        stalled_ = false;
        store_error_.clear();
        error_buffer_[0] = '\0';
        const CURLcode code = curl_easy_perform(handle_.get());
        const std::string error = store_error_.empty() ? error_buffer_ : store_error_;
        return {code, response_status(), resume_offset_ > 0, stalled_, error, redirected_to()};
    }

    void start_over() {
        try {
            file_.restart();
        } catch (const std::system_error& error) {
            fail(url_, error.what());
        }
    }

private:
    template <class Value>
    void set(CURLoption option, Value value) {
        check_setting(curl_easy_setopt(handle_.get(), option, value));
    }

    void check_setting(CURLcode code) const {
        if (code != CURLE_OK) {
            fail(url_, std::string("libcurl refused a setting: ") + curl_easy_strerror(code));
        }
    }

    void set_target(const std::string& ca_file) {
        set(CURLOPT_URL, url_.c_str());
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
            if (code != CURLE_NOT_BUILT_IN) {
                check_setting(code);
            }
        }
    }

    void set_limits(const DownloadLimits& limits) {
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
        // Time-outs without signals: the program runs more than one thread.
        set(CURLOPT_NOSIGNAL, 1L);
    }

    void set_callbacks() {
        set(CURLOPT_ERRORBUFFER, error_buffer_);
        set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        set(CURLOPT_WRITEDATA, this);
        // The progress callback also watches for stalls: libcurl's low-speed limit judges a
        // speed averaged over several seconds, so it would notice a stall late.
        set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        set(CURLOPT_XFERINFODATA, this);
        set(CURLOPT_NOPROGRESS, 0L);
    }

    long response_status() const {
        long status = 0;
        curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    // Also names a redirect target libcurl refused to go to.
    std::string redirected_to() const {
        char* last = nullptr;
        curl_easy_getinfo(handle_.get(), CURLINFO_EFFECTIVE_URL, &last);
        return last == nullptr || url_ == last ? std::string() : std::string(last);
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        return static_cast<Transfer*>(self)->store(std::string_view(data, size * count));
    }

    std::size_t store(std::string_view bytes) {
        // The body of an error answer is not the file.
        if (!is_success(response_status())) {
            return bytes.size();
        }
        try {
            file_.write(bytes);
            return bytes.size();
        } catch (const std::exception& error) {
            store_error_ = error.what();
            return 0;  // a short count makes libcurl abort the transfer
        }
    }

    static int on_progress(void* self, curl_off_t total, curl_off_t received, curl_off_t,
                           curl_off_t) {
        return static_cast<Transfer*>(self)->watch(total, received);
    }

    int watch(curl_off_t total, curl_off_t received) {
        if (stall_watch_.stalled(received)) {
            stalled_ = true;
            return 1;  // aborts the transfer
        }
        if (is_success(response_status())) {
            show_progress(total);
        }
        return 0;
    }

    // `total` counts what this response brings, so a resumed one adds to the offset.
    void show_progress(curl_off_t total) {
        curl_off_t rate = 0;
        curl_easy_getinfo(handle_.get(), CURLINFO_SPEED_DOWNLOAD_T, &rate);
        std::optional<std::uint64_t> size;
        if (total > 0) {
            size = resume_offset_ + static_cast<std::uint64_t>(total);
        }
        try {
            progress_.show(file_.size(), size, static_cast<double>(rate));
        } catch (const std::exception&) {
            // A progress line is not worth a failed download.
        }
    }

    const std::string& url_;
    AtomicFile& file_;
    EasyHandle handle_;
    StallWatch stall_watch_;
    ProgressLine progress_;
    std::uint64_t resume_offset_ = 0;
    bool stalled_ = false;
    std::string store_error_;
    char error_buffer_[CURL_ERROR_SIZE] = {};
};

// Retries transient failures after the configured delays. Starting over does not count
// as a retry: it only follows a resumed request, and resuming needs an earlier failure.
void fetch(Transfer& transfer, const std::string& url, const DownloadLimits& limits) {
    std::size_t retries = 0;
    while (true) {
        const Attempt attempt = transfer.run();
        switch (judge(attempt)) {
        case Verdict::done:
            return;
        case Verdict::start_over:
            transfer.start_over();
            continue;
        case Verdict::retry:
            if (retries < limits.retry_delays.size()) {
                std::this_thread::sleep_for(limits.retry_delays[retries++]);
                continue;
            }
            break;
        case Verdict::give_up:
            break;
        }
        fail(url, describe(attempt, limits));
    }
}

std::unique_ptr<AtomicFile> create_part_file(const std::string& path, const std::string& url) {
    try {
        return std::make_unique<AtomicFile>(path);
    } catch (const std::system_error& error) {
        fail(url, error.what());
    }
}

void commit(AtomicFile& file, const std::string& url) {
    try {
        file.commit();
    } catch (const std::system_error& error) {
        fail(url, error.what());
    }
}

}  // namespace

std::string download(const std::string& url, const std::string& folder,
                     const DownloadOptions& options) {
    initialise_curl_once();
    const std::string name = download_file_name(url);
    const std::string path = joined(folder, name);
    const std::unique_ptr<AtomicFile> file = create_part_file(path, url);
    {
        Transfer transfer(url, *file, options, name);
        fetch(transfer, url, options.limits);
    }
    commit(*file, url);
    return path;
}

std::string download_file_name(const std::string& url) {
    initialise_curl_once();
    const std::string path = url_path(url);
    const std::string segment = path.substr(path.rfind('/') + 1);
    const std::string name = percent_decoded(segment, url);
    if (!is_plain_file_name(name)) {
        fail(url, "\"" + segment + "\" is not a plain file name");
    }
    return name;
}
