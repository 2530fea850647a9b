#include "download.h"

#include "curl_handles.h"
#include "download_judge.h"
#include "download_retry.h"
#include "download_transfer.h"
#include "updater/files/atomic_file.h"
#include "updater/files/file_names.h"

#include <curl/curl.h>

#include <mutex>
#include <string>
#include <system_error>

#ifndef UPDATER_VERSION
#error "UPDATER_VERSION must be defined by the build"
#endif

namespace {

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

// A manifest entry with a blank ("b c.zip") goes into the URL as it stands; URLs hold no
// blanks, so it is sent percent-encoded.
std::string with_blanks_encoded(const std::string& url) {
    std::string encoded;
    for (const char c : url) {
        encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    }
    return encoded;
}

// The path as libcurl reads the URL: without query and fragment, dot segments resolved.
std::string url_path(const std::string& url) {
    UrlHandle parsed(curl_url());
    char* path = nullptr;
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, with_blanks_encoded(url).c_str(), 0) !=
            CURLUE_OK ||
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

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.ends_with('/') || folder.ends_with('\\')) {
        return folder + name;
    }
    return folder + "/" + name;
}

std::string describe(const TransferOutcome& outcome, const Judgement& judgement) {
    std::string text = judgement.reason;
    if (outcome.proxy) {
        text = describe(*outcome.proxy) + ": " + text;
    }
    if (!outcome.redirected_to.empty()) {
        text = "redirected to " + outcome.redirected_to + ": " + text;
    }
    return text;
}

// What the next request asks for, after an attempt that stored what it could.
Expectation next_request(Expectation asked, const Attempt& attempt) {
    if (attempt.plan && attempt.plan->use == BodyUse::replace) {
        asked.total = attempt.plan->total;
        asked.validator = attempt.head->validator;
    } else if (attempt.plan && attempt.plan->use == BodyUse::append) {
        asked.total = attempt.plan->total;
    }
    asked.offset = attempt.stored;
    asked.checking_end = false;
    return asked;
}

// Waits for the retry that the policy still allows after such a failure; false when none is.
bool waited_for_retry(RetryPolicy& policy, Verdict verdict) {
    return verdict == Verdict::retry_stalled ? policy.wait_for_retry_after_stall()
                                             : policy.wait_for_retry();
}

// Requests until the file is complete or a failure ends it.
void fetch(Transfer& transfer, AtomicFile& file, const std::string& url,
           const DownloadOptions& options) {
    RetryPolicy policy(options.limits.retry_delays);
    Expectation first;
    first.max_bytes = options.max_bytes;
    Expectation asked = first;
    while (true) {
        const TransferOutcome outcome = transfer.run(asked);
        const Judgement judgement = judge(asked, outcome.attempt);
        switch (judgement.verdict) {
        case Verdict::done:
            return;
        case Verdict::check_end:
            asked = next_request(asked, outcome.attempt);
            asked.checking_end = true;
            continue;
        case Verdict::retry:
        case Verdict::retry_stalled:
            if (waited_for_retry(policy, judgement.verdict)) {
                asked = next_request(asked, outcome.attempt);
                continue;
            }
            break;
        case Verdict::start_over:
            if (policy.may_start_over()) {
                file.restart();
                if (options.observer != nullptr) {
                    options.observer->restarted();
                }
                asked = first;
                continue;
            }
            break;
        case Verdict::give_up:
            break;
        }
        fail(url, describe(outcome, judgement));
    }
}

}  // namespace

std::string download(const std::string& url, const std::string& folder,
                     const DownloadOptions& options) {
    initialise_curl_once();
    const std::string name = download_file_name(url);
    const std::string path = joined(folder, name);
    try {
        AtomicFile file(path);
        Transfer transfer(with_blanks_encoded(url), file, options, name, folder);
        fetch(transfer, file, url, options);
        file.commit();
    } catch (const TransferSetupError& error) {
        fail(url, error.what());
    } catch (const std::system_error& error) {
        // Creating, restarting or committing the file.
        fail(url, error.what());
    }
    return path;
}

std::string download_file_name(const std::string& url) {
    initialise_curl_once();
    const std::string path = url_path(url);
    const std::string segment = path.substr(path.rfind('/') + 1);
    const std::string name = percent_decoded(segment, url);
    if (const auto reason = not_plain_name_reason(name)) {
        fail(url, *reason);
    }
    if (const auto reason = windows_refusal_reason(name)) {
        fail(url, *reason);
    }
    return name;
}

std::string download_user_agent() { return std::string("Update/") + UPDATER_VERSION; }
