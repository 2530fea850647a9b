/*
 * Derives the name a download is stored under from its URL. libcurl parses out the path, the last
 * segment is cut off and percent-decoded, and both name checks must pass before the name is
 * returned.
 */
#include "download_url.h"

#include "curl_handles.h"
#include "download.h"
#include "download_curl_setup.h"
#include "download_fetch.h"
#include "updater/files/file_names.h"

#include <curl/curl.h>

namespace {

// The path as libcurl reads the URL: without query and fragment, dot segments resolved.
std::string url_path(const std::string& url) {
    UrlHandle parsed(curl_url());
    char* path = nullptr;
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, with_blanks_encoded(url).c_str(), 0) !=
            CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK) {
        fail_download(url, "not a valid URL");
    }
    // The returned string is built before the temporary CurlText goes.
    return CurlText(path).get();
}

std::string percent_decoded(const std::string& text, const std::string& url) {
    int length = 0;
    const CurlText decoded(
        curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length));
    if (!decoded) {
        fail_download(url, "cannot decode its file name");
    }
    // The length is passed on because %00 decodes to a zero byte, where a plain C string would
    // end.
    return std::string(decoded.get(), static_cast<std::size_t>(length));
}

}  // namespace

std::string with_blanks_encoded(const std::string& url) {
    std::string encoded;
    for (const char c : url) {
        encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    }
    return encoded;
}

std::string download_file_name(const std::string& url) {
    initialise_curl_once();
    const std::string path = url_path(url);
    // Without a slash, npos + 1 wraps to 0 and the whole path is the segment.
    const std::string segment = path.substr(path.rfind('/') + 1);
    // Decoded only after the cut, so an encoded slash (%2F) ends up inside the name, where the
    // checks below see it.
    const std::string name = percent_decoded(segment, url);
    if (const auto reason = not_plain_name_reason(name)) {
        fail_download(url, *reason);
    }
    if (const auto reason = windows_refusal_reason(name)) {
        fail_download(url, *reason);
    }
    return name;
}
