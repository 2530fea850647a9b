/*
 * Each test gets its own server, folder and options, while the test PKI is made once per suite and
 * shared. A test may adjust options first; fetch and failure then pass them to download, one
 * returning its result and the other the error text. The payload and entries helpers supply
 * content to serve and list what a download left behind.
 */
#pragma once

// What the download tests share: a local server, a folder to download into and options with
// short limits.

#include "updater/download.h"

#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/update_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using Names = std::vector<std::string>;

// Bytes that differ from position to position, so a shifted or repeated piece shows.
inline std::string payload(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        // Unsigned overflow wraps by definition, so a size gives the same bytes on every run. The
        // top byte is taken because the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

inline Names entries(const std::filesystem::path& folder) {
    Names names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

class DownloadTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_folder_ = std::make_unique<TempDir>();
        // pki_folder_ has to live as long as the suite, since the PKI's files are made in it.
        pki_ = make_test_pki(pki_folder_->path());
    }
    static void TearDownTestSuite() { pki_folder_.reset(); }
    static const TestPki& pki() { return pki_; }

    static DownloadOptions quick_options() {
        using namespace std::chrono_literals;
        DownloadOptions options;
        options.ca_file = pki().ca_file.string();
        options.limits.connect_timeout = 5s;
        options.limits.stall_timeout = 1s;
        options.limits.retry_delays = {5ms, 5ms, 5ms};
        options.progress = false;
        return options;
    }

    std::string fetch(const std::string& relative) {
        return download(server.url(relative), folder.str(), options);
    }

    // The description of the failure, which must name the URL.
    std::string failure(const std::string& url, const std::string& into) {
        try {
            download(url, into, options);
        } catch (const DownloadError& error) {
            EXPECT_PRED_FORMAT2(testing::IsSubstring, url, error.what());
            return error.what();
        }
        // An unexpected success is recorded without ending the test, and the caller gets an empty
        // string.
        ADD_FAILURE() << "the download of " << url << " succeeded";
        return {};
    }
    std::string failure(const std::string& relative) {
        return failure(server.url(relative), folder.str());
    }

    // pki() is already filled here, as SetUpTestSuite runs before the first fixture is
    // constructed.
    UpdateServer server{pki()};
    TempDir folder;
    DownloadOptions options = quick_options();

private:
    static inline std::unique_ptr<TempDir> pki_folder_;
    static inline TestPki pki_;
};
