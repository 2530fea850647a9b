#pragma once

#include "curl_handles.h"
#include "download.h"
#include "download_body.h"
#include "download_curl_setup.h"
#include "download_headers.h"
#include "download_judge.h"
#include "download_progress.h"
#include "download_proxy.h"
#include "download_stall.h"
#include "updater/files/atomic_file.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

// A request's outcome with what a failure's description needs besides the judgement.
struct TransferOutcome {
    Attempt attempt;
    std::string redirected_to;  // the last URL asked for, when a redirect was followed
    std::optional<EnvironmentProxy> proxy;
};

// A libcurl handle set up for one URL. Each run() is one request (redirects followed), whose
// body goes to a BodyStore; the transfer itself watches for stalls, shows progress and
// gathers what a failure's description needs.
class Transfer {
public:
    // `folder` is where the file lies, for the free-space check. Throws TransferSetupError.
    Transfer(const std::string& url, AtomicFile& file, const DownloadOptions& options,
             const std::string& name, const std::string& folder);
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    TransferOutcome run(const Expectation& asked);

private:
    void set_callbacks();

    long response_status() const;
    std::string redirected_to() const;
    std::string explanation(CURLcode code) const;
    std::optional<Judgement> storing_failure() const;
    bool fell_below_low_speed(CURLcode code) const;

    // libcurl's callbacks. They must not throw: each catches everything.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count,
                                 void* self) noexcept;
    static std::size_t on_body(char* data, std::size_t size, std::size_t count,
                               void* self) noexcept;
    static int on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t,
                           curl_off_t) noexcept;
    static int on_debug(CURL*, curl_infotype type, char* data, std::size_t size,
                        void* self) noexcept;

    void take_note(curl_infotype type, std::string_view text);
    void begin_body();
    std::size_t store(std::string_view bytes);
    int watch(std::uint64_t received);

    AtomicFile& file_;
    const DownloadOptions& options_;
    EasyHandle handle_;
    RangeRequest range_request_;
    StallWatch stall_watch_;
    ProgressLine progress_;
    BodyStore body_;

    // State of the current request and its current answer.
    Expectation asked_;
    AnswerHeaders headers_;
    AnswerHead head_;  // once the body is planned
    std::exception_ptr failure_;  // thrown inside a callback
    bool stalled_ = false;
    // The request for the file went out (a proxy's CONNECT is not it) and no redirect came
    // back since, so the connection stands.
    bool request_sent_ = false;
    std::optional<EnvironmentProxy> proxy_;
    char error_buffer_[CURL_ERROR_SIZE] = {};
};
