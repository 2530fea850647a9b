/*
 * Gives a download test its own server, target folder and options, while the certificates are made
 * once for the suite. They must exist before a fixture is constructed, because the server and the
 * options are initialised from them. A test calls fetch where it expects a file and failure where
 * it expects a DownloadError, then uses entries to see what was left in the folder.
 */
#pragma once

// What the download tests share: a local server, a folder to download into and options with
// short limits.

#include "updater/net/download.h"

#include "support/file_tree.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/update_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

using Names = std::vector<std::string>;

// The names pass through a set, so they come out sorted and expected lists must be written in that
// order.
inline Names entries(const std::filesystem::path& folder) {
    const std::set<std::string> names = names_in(folder);
    return Names(names.begin(), names.end());
}

class DownloadTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_folder_ = std::make_unique<TempDir>();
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
        // The number of delays is the number of retries: three allow up to four requests, and an
        // empty list allows one.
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
            // Not fatal, so the description is still returned for the caller's own checks.
            EXPECT_PRED_FORMAT2(testing::IsSubstring, url, error.what());
            return error.what();
        }
        // A download that succeeds is recorded as a test failure, and the caller gets an empty
        // text.
        ADD_FAILURE() << "the download of " << url << " succeeded";
        return {};
    }
    std::string failure(const std::string& relative) {
        return failure(server.url(relative), folder.str());
    }

    UpdateServer server{pki()};
    TempDir folder;
    DownloadOptions options = quick_options();

private:
    static inline std::unique_ptr<TempDir> pki_folder_;
    static inline TestPki pki_;
};
