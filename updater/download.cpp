#include "download.h"

std::string download(const std::string& url, const std::string&, const DownloadOptions&) {
    throw DownloadError("not yet: " + url);
}

std::string download_file_name(const std::string& url) { throw DownloadError("not yet: " + url); }
