/*
 * Tests the downloader against a local HTTPS server that can be told to fail, drop, stall or
 * redirect. A test prepares the server, runs a download into an empty temporary folder, then
 * checks three things: the stored bytes, the names left in the folder, and the requests the server
 * counted. The last two matter as much as the content, since they reveal leftover partial files
 * and wrong retry behaviour. Certificates are made once for the whole suite, while server, folder
 * and options are new for each test, so counts start from zero.
 */
#include "updater/download.h"

#include "support/temp_dir.h"
#include "support/terminal_stdout.h"
#include "support/test_pki.h"
#include "support/update_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

namespace {

// Bytes that differ from position to position, so a shifted or repeated piece shows.
std::string payload(std::size_t size) {
    // The sequence starts from a fixed state, so calling this again with the same size gives the
    // same bytes; tests rely on that instead of keeping a copy. Unsigned arithmetic wraps by
    // definition, and the top byte of the state is taken.
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Sorted because a directory iterator has no defined order. It lists whatever lies directly in the
// folder, so a leftover partial file would show up in the comparison.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

class DownloadTest : public testing::Test {
protected:
    // Runs before the first fixture object is built, which the members `server` and `options`
    // need, as both read `pki_` when they are initialised. The folder is kept until the suite ends
    // because the options refer to the authority file by its path.
    static void SetUpTestSuite() {
        pki_folder_ = std::make_unique<TempDir>();
        pki_ = make_test_pki(pki_folder_->path());
    }
    static void TearDownTestSuite() { pki_folder_.reset(); }
    static const TestPki& pki() { return pki_; }

    // Short limits keep the failure tests fast. Three retry delays mean up to four requests for
    // one download that keeps failing in a transient way. Tests that need another number of
    // retries replace the list.
    static DownloadOptions quick_options() {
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
        // Only a DownloadError counts as the expected failure; another exception type leaves this
        // function. If nothing is thrown, the test is marked as failed and the empty text makes
        // later substring checks fail too.
        try {
            download(url, into, options);
        } catch (const DownloadError& error) {
            EXPECT_PRED_FORMAT2(testing::IsSubstring, url, error.what());
            return error.what();
        }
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

TEST_F(DownloadTest, StoresTheServedBytesUnderTheLastSegmentAndReturnsThePath) {
    // A folder given with a closing slash must not get a second one, so `separator` is empty
    // exactly where `folder_suffix` is "/". The same name is served in each case, so from the
    // second case on the download also replaces the earlier file.
    const struct {
        std::size_t size;
        std::string folder_suffix;
        std::string separator;
    } cases[] = {{0, "", "/"}, {1, "/", ""}, {200'000, "", "/"}, {3 * 1024 * 1024, "/", ""}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.size);
        const std::string content = payload(each.size);
        server.put("update.zip", content);
        const std::string into = folder.str() + each.folder_suffix;

        const std::string path = download(server.url("update.zip"), into, options);

        EXPECT_EQ(path, into + each.separator + "update.zip");
        EXPECT_EQ(read_file(path), content);
        EXPECT_EQ(entries(folder.path()), Names{"update.zip"});
    }
}

TEST_F(DownloadTest, FetchesFilesOfAServedFolderBelowItsSubfolders) {
    TempDir served;
    fs::create_directories(served.path() / "parts");
    write_file(served.path() / "update_info.inf", R"({"version": 2})");
    write_file(served.path() / "parts" / "app.zip", payload(70'000));
    server.put_folder(served.path());

    EXPECT_EQ(read_file(fetch("update_info.inf")), R"({"version": 2})");
    EXPECT_EQ(read_file(fetch("parts/app.zip")), payload(70'000));
    // The subfolder "parts" is not recreated: only the last segment of the URL names the file.
    EXPECT_EQ(entries(folder.path()), (Names{"app.zip", "update_info.inf"}));
}

TEST_F(DownloadTest, ReplacesAnExistingFileOfTheSameName) {
    write_file(folder / "update.zip", "old content");
    server.put("update.zip", payload(5000));

    fetch("update.zip");

    EXPECT_EQ(read_file(folder / "update.zip"), payload(5000));
    EXPECT_EQ(entries(folder.path()), Names{"update.zip"});
}

TEST_F(DownloadTest, NameIsTheLastPathSegmentBeforeQueryAndFragment) {
    // The query and fragment must be cut off before the last slash is looked for; otherwise
    // "?next=/x/y.zip" would give "y.zip" and "#part/2" would give "2". Percent escapes are
    // decoded in the name.
    const struct {
        std::string url;
        std::string name;
    } cases[] = {
        {"https://example.com/a/b/update.zip", "update.zip"},
        {"https://example.com/update.zip?token=1", "update.zip"},
        {"https://example.com/update.zip?next=/x/y.zip", "update.zip"},
        {"https://example.com/update.zip#part/2", "update.zip"},
        {"https://example.com/a/../b/./update.zip", "update.zip"},
        {"https://example.com/my%20update.zip", "my update.zip"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(download_file_name(each.url), each.name) << each.url;
    }

    server.put("update.zip", "content");
    const std::string path = download(server.url("update.zip") + "?token=a/b#c/d", folder.str(),
                                      options);
    EXPECT_EQ(path, folder.str() + "/update.zip");
    EXPECT_EQ(read_file(path), "content");
}

TEST_F(DownloadTest, RefusesANameThatIsNotAPlainFileNameAndWritesNothing) {
    // Several names turn bad only once decoded: "%2e%2e" becomes "..", "x%2Fy" becomes "x/y" and
    // "x%00y" contains a null character. The check therefore has to look at the decoded name.
    for (const std::string relative : {"", ".", "..", "a\\b", "c:x", "%2e%2e", "%2F...",
                                       "x%2Fy", "x%5Cy", "x%00y"}) {
        SCOPED_TRACE(relative);
        server.put(relative, "content");

        EXPECT_THROW(download_file_name(server.url(relative)), DownloadError);
        EXPECT_PRED_FORMAT2(testing::IsSubstring, "not a plain file name", failure(relative));

        // The content is there to be served, so a count of zero shows that the name is refused
        // before a request is made.
        EXPECT_EQ(server.requests(relative), 0);
        EXPECT_EQ(entries(folder.path()), Names{});
    }
}

TEST_F(DownloadTest, ErrorStatusFailsAtOnceNamingUrlAndStatusAndKeepsTheOldFile) {
    write_file(folder / "update.zip", "old content");
    for (const int status : {400, 403, 404, 410}) {
        SCOPED_TRACE(status);
        server.fail_with_status("update.zip", status);

        EXPECT_PRED_FORMAT2(testing::IsSubstring, "HTTP status " + std::to_string(status),
                            failure("update.zip"));

        server.clear_faults("update.zip");
    }
    // One request for each of the four statuses: a single retry would raise the count.
    EXPECT_EQ(server.requests("update.zip"), 4);
    EXPECT_EQ(read_file(folder / "update.zip"), "old content");
    EXPECT_EQ(entries(folder.path()), Names{"update.zip"});
}

TEST_F(DownloadTest, NotFoundIsAFailure) {
    // Nothing was put under this name, so the 404 is the server's own answer and not a fault set
    // by the test.
    EXPECT_PRED_FORMAT2(testing::IsSubstring, "HTTP status 404", failure("missing.zip"));
    EXPECT_EQ(server.requests("missing.zip"), 1);
    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, TransientStatusIsRetried) {
    server.put("update.zip", payload(10'000));
    for (const int status : {408, 429, 500, 503}) {
        SCOPED_TRACE(status);
        // The server's count runs on through the loop, so each round compares with its value at
        // the start. Two failed answers and one good one make three requests.
        const int before = server.requests("update.zip");
        server.fail_with_status("update.zip", status, 2);

        fetch("update.zip");

        EXPECT_EQ(server.requests("update.zip") - before, 3);
        EXPECT_EQ(read_file(folder / "update.zip"), payload(10'000));
    }
}

TEST_F(DownloadTest, GivesUpAfterTheLastRetry) {
    server.put("update.zip", "content");
    server.fail_with_status("update.zip", 503);

    EXPECT_PRED_FORMAT2(testing::IsSubstring, "HTTP status 503", failure("update.zip"));

    EXPECT_EQ(server.requests("update.zip"), 1 + 3);  // the first request and three retries
    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, ResumesAfterTheConnectionDropsMidBody) {
    const std::string content = payload(300'000);
    server.put("update.zip", content);
    server.drop_after("update.zip", 100'000);

    fetch("update.zip");

    EXPECT_EQ(read_file(folder / "update.zip"), content);
    // An empty entry stands for a request without a Range header. The first answer delivered
    // offsets 0 to 99999, so the second request continues at 100000.
    EXPECT_EQ(server.range_headers("update.zip"), (Names{"", "bytes=100000-"}));
}

TEST_F(DownloadTest, StartsOverWhenTheServerIgnoresRanges) {
    const std::string content = payload(300'000);
    server.put("update.zip", content);
    server.drop_after("update.zip", 100'000);
    server.ignore_ranges(true);

    fetch("update.zip");

    EXPECT_EQ(read_file(folder / "update.zip"), content);
    // The second request asks for the rest but is answered with the whole file. Appending that
    // would spoil the content, so a third request without a range is expected.
    EXPECT_EQ(server.range_headers("update.zip"), (Names{"", "bytes=100000-", ""}));
}

TEST_F(DownloadTest, StartsOverWhenTheFileShrankBeforeTheResume) {
    server.put("update.zip", payload(300'000));
    server.drop_after("update.zip", 200'000);
    // A single delay allows one retry, yet three requests are expected below, so starting over
    // must not use up a retry. The delay is long enough for the thread to swap the file before the
    // resume.
    options.limits.retry_delays = {300ms};
    // Replaced while the first answer, which keeps the old content, is on its way.
    std::thread replace([this] {
        while (server.requests("update.zip") == 0) {
            std::this_thread::sleep_for(1ms);
        }
        server.put("update.zip", "new content");
    });

    fetch("update.zip");
    replace.join();

    EXPECT_EQ(read_file(folder / "update.zip"), "new content");
    // The new content has 11 bytes, so a range from 200000 lies beyond its end and cannot be
    // served; the download has to drop what it has and ask for the whole file.
    EXPECT_EQ(server.range_headers("update.zip"), (Names{"", "bytes=200000-", ""}));
}

TEST_F(DownloadTest, DroppedConnectionWithoutRetriesLeavesNothing) {
    server.put("update.zip", payload(300'000));
    server.drop_after("update.zip", 100'000);
    // Without delays there is one attempt only, so the 100000 bytes already received must be
    // removed and not kept for a resume.
    options.limits.retry_delays.clear();

    failure("update.zip");

    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, StallHitsTheTimeLimitAndIsRetriedFromWhereItStopped) {
    server.put("update.zip", payload(10'000));
    server.stall("update.zip", 30s, 1000);
    // One delay gives two attempts, and both have to stall for the download to fail.
    options.limits.retry_delays = {5ms};

    // The 1000 ms are the stall limit of one second from `quick_options`; the 1000 bytes sent
    // before the pause only happen to be the same number, and show in the range below.
    EXPECT_PRED_FORMAT2(testing::IsSubstring, "no data arrived for 1000 ms",
                        failure("update.zip"));

    EXPECT_EQ(server.range_headers("update.zip"), (Names{"", "bytes=1000-"}));
    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, PauseShorterThanTheStallLimitIsWaitedOut) {
    server.put("update.zip", payload(10'000));
    server.stall("update.zip", 200ms, 1000);

    fetch("update.zip");

    EXPECT_EQ(read_file(folder / "update.zip"), payload(10'000));
    // The pause of 200 ms is below the limit of one second, so a second request would mean that
    // the wait was cut short.
    EXPECT_EQ(server.requests("update.zip"), 1);
}

TEST_F(DownloadTest, RefusesACertificateFromAnotherAuthorityWithoutRetrying) {
    UpdateServer foreign(pki(), {.foreign_certificate = true});
    foreign.put("update.zip", "content");

    failure(foreign.url("update.zip"), folder.str());

    // Retries are allowed by the options, so a single connection shows that a certificate failure
    // is final. No request is counted because the handshake fails before HTTP begins.
    EXPECT_EQ(foreign.connections(), 1);
    EXPECT_EQ(foreign.requests("update.zip"), 0);
    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, TrustsTheSystemStoreWhenNoAuthorityFileIsGiven) {
    server.put("update.zip", "content");
    // The authority made for the tests is not in the system's store, so the same server that other
    // tests download from must now be rejected.
    options.ca_file.clear();

    failure("update.zip");

    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, RefusesPlainHttpAndARedirectToIt) {
    server.put("update.zip", "content");
    // Dropping the five characters of "https" leaves "://" and the rest, so only the scheme
    // changes.
    const std::string plain = "http" + server.url("update.zip").substr(5);
    failure(plain, folder.str());

    server.redirect_to_http("update.zip");
    EXPECT_PRED_FORMAT2(testing::IsSubstring, "redirected to http://", failure("update.zip"));

    // The one request is the one answered with the redirect: the plain URL never reached the
    // server, and the refused redirect is not retried.
    EXPECT_EQ(server.requests("update.zip"), 1);
    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, FollowsAnHttpsRedirectAndKeepsTheRequestedName) {
    server.put("moved.zip", "content");
    server.redirect("update.zip", "moved.zip");

    const std::string path = fetch("update.zip");

    // The name comes from the URL that was asked for, not from the redirect's target, so callers
    // can predict the path.
    EXPECT_EQ(path, folder.str() + "/update.zip");
    EXPECT_EQ(read_file(path), "content");
    EXPECT_EQ(server.requests("moved.zip"), 1);
}

TEST_F(DownloadTest, FolderThatDoesNotExistFailsBeforeAskingTheServer) {
    server.put("update.zip", "content");
    const fs::path missing = folder / "missing";

    failure(server.url("update.zip"), missing.string());

    // The downloader must not create the folder itself.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(server.requests("update.zip"), 0);
}

TEST_F(DownloadTest, RefusedConnectionFailsAfterTheRetries) {
    std::string url;
    {
        UpdateServer gone(pki());
        url = gone.url("update.zip");
    }

    failure(url, folder.str());

    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, ShowsNoProgressWhenStdoutIsNotATerminal) {
    server.put("update.zip", payload(500'000));
    options.progress = true;

    // Captured output goes to a file and not to a terminal, so progress must stay off although the
    // option asks for it.
    testing::internal::CaptureStdout();
    fetch("update.zip");
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(printed, "");
}

TEST_F(DownloadTest, ShowsProgressOnOneLineOfATerminalAndClearsIt) {
    server.put("update.zip", payload(2'000'000));
    options.progress = true;
    // Has to be open before the download starts, as it takes the place of standard output that the
    // progress display checks and writes to.
    const auto terminal = TerminalStdout::open();
    if (!terminal) {
        GTEST_SKIP() << "no pseudo-terminal on this system";
    }

    fetch("update.zip");
    const std::string printed = terminal->take();

    // Each display starts at the line's beginning and the last one blanks the line, so the
    // next output starts on a clean line; no line end is ever written.
    EXPECT_EQ(printed.find('\n'), std::string::npos) << printed;
    // Stops the test if the output is empty or short, which also keeps the `printed.size() - 2`
    // below from wrapping around.
    ASSERT_TRUE(printed.starts_with("\rupdate.zip: ")) << printed;
    // 2000000 bytes divided by 1048576 are about 1.907, shown as 1.9 MiB.
    EXPECT_NE(printed.find("of 1.9 MiB ("), std::string::npos) << printed;
    // The search starts before the final carriage return and so finds the one that opens the
    // blanking. From there the first character that is not a space must be the final carriage
    // return itself.
    const std::size_t last = printed.rfind('\r', printed.size() - 2);
    ASSERT_NE(last, std::string::npos);
    EXPECT_TRUE(printed.ends_with("\r"));
    EXPECT_EQ(printed.find_first_not_of(' ', last + 1), printed.size() - 1) << printed;
}

// Checks the test server rather than the downloader, because the resume tests mean something only
// if ranges are answered correctly.
TEST_F(DownloadTest, TestServerAnswersSingleRanges) {
    server.put("abc.txt", "abcdefghij");
    httplib::SSLClient client("127.0.0.1", server.port());
    client.set_ca_cert_path(pki().ca_file.string().c_str());
    client.enable_server_certificate_verification(true);
    // Both ends of a range are inclusive, so 2-4 gives three bytes. An end past the content is
    // clipped to offset 9, while a start at 10, the length itself, cannot be satisfied and gives
    // 416.
    const struct {
        std::string range;
        int status;
        std::string body;
        std::string content_range;
    } cases[] = {
        {"", 200, "abcdefghij", ""},
        {"bytes=2-4", 206, "cde", "bytes 2-4/10"},
        {"bytes=7-", 206, "hij", "bytes 7-9/10"},
        {"bytes=8-99", 206, "ij", "bytes 8-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
    };
    // Starting one character before the end of the base URL keeps its closing slash, giving the
    // "/abc.txt" that the client needs.
    const std::string path = server.url("abc.txt").substr(server.base_url().size() - 1);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.range);
        httplib::Headers headers;
        if (!each.range.empty()) {
            headers.emplace("Range", each.range);
        }
        const auto response = client.Get(path.c_str(), headers);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, each.status);
        EXPECT_EQ(response->body, each.body);
        EXPECT_EQ(response->get_header_value("Content-Range"), each.content_range);
    }
    // Each request is recorded, including the one without a range and the one answered with 416.
    EXPECT_EQ(server.range_headers("abc.txt").size(), std::size(cases));
}
