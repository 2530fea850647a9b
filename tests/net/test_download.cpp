// The download facility against a local HTTPS server: storing, names, statuses, retries,
// resuming, trust, redirects, the User-Agent, proxies and the progress line.

#include "download_test.h"

#include "support/terminal_stdout.h"

#include <httplib.h>

#include <cstdlib>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(DownloadTest, StoresTheServedBytesUnderTheLastSegmentAndReturnsThePath) {
    // The folder is given with and without a slash at its end. The returned path must hold exactly
    // one separator either way, so separator is empty where the suffix already brings the slash.
    const struct {
        std::size_t size;
        std::string folder_suffix;
        std::string separator;
    } cases[] = {{0, "", "/"}, {1, "/", ""}, {200'000, "", "/"}, {3 * 1024 * 1024, "/", ""}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.size);
        const std::string content = random_bytes(each.size);
        server.put("update.zip", content);
        const std::string into = folder.str() + each.folder_suffix;

        const std::string path = download(server.url("update.zip"), into, options);

        EXPECT_EQ(path, into + each.separator + "update.zip");
        EXPECT_EQ(read_file(path), content);
        // The rounds share one folder, so this also shows that the file of the round before was
        // replaced and nothing else, such as a partial file, was left.
        EXPECT_EQ(entries(folder.path()), Names{"update.zip"});
    }
}

TEST_F(DownloadTest, FetchesFilesOfAServedFolderBelowItsSubfolders) {
    TempDir served;
    fs::create_directories(served.path() / "parts");
    write_file(served.path() / "update_info.inf", R"({"version": 2})");
    write_file(served.path() / "parts" / "app.zip", random_bytes(70'000));
    server.put_folder(served.path());

    EXPECT_EQ(read_file(fetch("update_info.inf")), R"({"version": 2})");
    // random_bytes gives the same bytes for the same size, so the content can be produced again
    // for the comparison.
    EXPECT_EQ(read_file(fetch("parts/app.zip")), random_bytes(70'000));
    // The file from "parts" lies directly in the folder: the URL's subfolder is not recreated.
    EXPECT_EQ(entries(folder.path()), (Names{"app.zip", "update_info.inf"}));
}

TEST_F(DownloadTest, ReplacesAnExistingFileOfTheSameName) {
    write_file(folder / "update.zip", "old content");
    server.put("update.zip", random_bytes(5000));

    fetch("update.zip");

    EXPECT_EQ(read_file(folder / "update.zip"), random_bytes(5000));
    EXPECT_EQ(entries(folder.path()), Names{"update.zip"});
}

// Query and fragment must be cut off before the last slash is looked for. In
// "update.zip?next=/x/y.zip" the last slash of the whole URL would lead to "y.zip". Escapes are
// decoded, so "my%20update.zip" is stored with a blank.
TEST_F(DownloadTest, NameIsTheLastPathSegmentBeforeQueryAndFragment) {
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
    // The same rule in a real download, with slashes in both the query and the fragment.
    const std::string path = download(server.url("update.zip") + "?token=a/b#c/d", folder.str(),
                                      options);
    EXPECT_EQ(path, folder.str() + "/update.zip");
    EXPECT_EQ(read_file(path), "content");
}

// The name is judged after decoding: "%2e%2e" is "..", "x%2Fy" holds a slash and "x%00y" a zero
// byte. An empty name comes from a URL that ends in a slash.
TEST_F(DownloadTest, RefusesANameThatIsNotAPlainFileNameAndWritesNothing) {
    for (const std::string relative : {"", ".", "..", "a\\b", "c:x", "%2e%2e", "%2F...",
                                       "x%2Fy", "x%5Cy", "x%00y"}) {
        SCOPED_TRACE(relative);
        server.put(relative, "content");

        EXPECT_THROW(download_file_name(server.url(relative)), DownloadError);
        EXPECT_PRED_FORMAT2(testing::IsSubstring, "not a plain file name", failure(relative));

        // The name is refused before the server is asked, although the server has content for it.
        EXPECT_EQ(server.requests(relative), 0);
        EXPECT_EQ(entries(folder.path()), Names{});
    }
}

// Covers device names in any case and with any extension, characters such as "?" (%3F) and "|"
// (%7C), a tab, and a dot or blank at the end. They are refused on other systems too, so a name
// behaves alike everywhere.
TEST_F(DownloadTest, RefusesANameWindowsCannotStoreOnEverySystem) {
    for (const std::string relative : {"CON", "nul.zip", "Com1.txt", "lpt9", "aux.tar.gz",
                                       "a%3Fb.zip", "%2A", "a%7Cb", "%3Cx", "x%3E", "%22q%22",
                                       "a.", "a%20", "tab%09.zip"}) {
        SCOPED_TRACE(relative);
        server.put(relative, "content");

        EXPECT_PRED_FORMAT2(testing::IsSubstring, "Windows", failure(relative));

        EXPECT_EQ(server.requests(relative), 0);
        EXPECT_EQ(entries(folder.path()), Names{});
    }
}

TEST_F(DownloadTest, ABlankInTheNameIsSentPercentEncoded) {
    server.put("b%20c.zip", "content");

    // The URL is given with a bare blank, while the server knows the file by its escaped name
    // only.
    const std::string path = download(server.url("b c.zip"), folder.str(), options);

    EXPECT_EQ(path, folder.str() + "/b c.zip");
    EXPECT_EQ(read_file(path), "content");
    EXPECT_EQ(server.requests("b%20c.zip"), 1);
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
    // Four statuses and four requests: none of them was tried again, although the options allow
    // three retries.
    EXPECT_EQ(server.requests("update.zip"), 4);
    EXPECT_EQ(read_file(folder / "update.zip"), "old content");
    EXPECT_EQ(entries(folder.path()), Names{"update.zip"});
}

TEST_F(DownloadTest, NotFoundIsAFailure) {
    EXPECT_PRED_FORMAT2(testing::IsSubstring, "HTTP status 404", failure("missing.zip"));
    EXPECT_EQ(server.requests("missing.zip"), 1);
    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, TransientStatusIsRetried) {
    server.put("update.zip", random_bytes(10'000));
    for (const int status : {408, 429, 500, 503}) {
        SCOPED_TRACE(status);
        // The server's count runs on through the rounds, so each round looks at the difference.
        const int before = server.requests("update.zip");
        // Two failures and then the file: 2 + 1 = 3 requests, within the three retries allowed.
        server.fail_with_status("update.zip", status, 2);

        fetch("update.zip");

        EXPECT_EQ(server.requests("update.zip") - before, 3);
        EXPECT_EQ(read_file(folder / "update.zip"), random_bytes(10'000));
    }
}

TEST_F(DownloadTest, GivesUpAfterTheLastRetry) {
    server.put("update.zip", "content");
    // Without a count the fault stays, so the retries run out.
    server.fail_with_status("update.zip", 503);

    EXPECT_PRED_FORMAT2(testing::IsSubstring, "HTTP status 503", failure("update.zip"));

    EXPECT_EQ(server.requests("update.zip"), 1 + 3);  // the first request and three retries
    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, ResumesAfterTheConnectionDropsMidBody) {
    const std::string content = random_bytes(300'000);
    server.put("update.zip", content);
    server.drop_after("update.zip", 100'000);

    fetch("update.zip");

    EXPECT_EQ(read_file(folder / "update.zip"), content);
    // An empty entry is a request without a Range header. The second request starts at 100000,
    // right behind the bytes that arrived before the drop.
    EXPECT_EQ(server.range_headers("update.zip"), (Names{"", "bytes=100000-"}));
}

TEST_F(DownloadTest, TakesTheWholeFileWhenTheServerIgnoresTheRange) {
    const std::string content = random_bytes(300'000);
    server.put("update.zip", content);
    server.drop_after("update.zip", 100'000);
    server.ignore_ranges(true);

    fetch("update.zip");

    // The second answer is the whole file. Appended to the 100,000 bytes already there it would
    // give 400,000, so it has to replace them.
    EXPECT_EQ(read_file(folder / "update.zip"), content);
    EXPECT_EQ(server.range_headers("update.zip"), (Names{"", "bytes=100000-"}));
}

// Three requests are expected. The first breaks off at 200,000 bytes, the second asks for the rest
// of a file that now has 11 bytes and gets 416, and the third asks for the whole file without a
// range.
TEST_F(DownloadTest, StartsOverWhenTheFileShrankBelowTheOffsetBeforeTheResume) {
    server.put("update.zip", random_bytes(300'000));
    // Without a validator the server can only answer that nothing lies at the offset (416).
    server.validators("update.zip", {UpdateServer::Validators::Etag::none, false});
    server.drop_after("update.zip", 200'000);
    server.republish_on_drop("update.zip", "new content");

    fetch("update.zip");

    EXPECT_EQ(read_file(folder / "update.zip"), "new content");
    EXPECT_EQ(server.range_headers("update.zip"), (Names{"", "bytes=200000-", ""}));
}

TEST_F(DownloadTest, DroppedConnectionWithoutRetriesLeavesNothing) {
    server.put("update.zip", random_bytes(300'000));
    server.drop_after("update.zip", 100'000);
    // With no retry left, the 100,000 bytes that did arrive must not stay behind as a file.
    options.limits.retry_delays.clear();

    failure("update.zip");

    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, StallHitsTheTimeLimitAndIsRetriedFromWhereItStopped) {
    server.put("update.zip", random_bytes(10'000));
    // Sends 1000 bytes and then pauses for far longer than the stall limit of one second, so the
    // limit ends the wait and the retry starts at byte 1000.
    server.stall("update.zip", 30s, 1000);
    options.limits.retry_delays = {5ms};

    EXPECT_PRED_FORMAT2(testing::IsSubstring, "no data arrived for 1000 ms",
                        failure("update.zip"));

    EXPECT_EQ(server.range_headers("update.zip"), (Names{"", "bytes=1000-"}));
    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, AServerThatStallsEveryTimeIsRetriedOnlyOnce) {
    server.put("update.zip", random_bytes(10'000));
    server.stall("update.zip", 30s, 1000);
    // Makes sure that three retries would be allowed, so that the two requests below show a
    // tighter bound for stalls and not a short list of delays.
    ASSERT_EQ(options.limits.retry_delays.size(), 3u);

    EXPECT_PRED_FORMAT2(testing::IsSubstring, "no data arrived for 1000 ms",
                        failure("update.zip"));

    EXPECT_EQ(server.requests("update.zip"), 2) << "the first try and one retry";
    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, PauseShorterThanTheStallLimitIsWaitedOut) {
    server.put("update.zip", random_bytes(10'000));
    // 200 ms is below the limit of one second, so the transfer goes on in the same request.
    server.stall("update.zip", 200ms, 1000);

    fetch("update.zip");

    EXPECT_EQ(read_file(folder / "update.zip"), random_bytes(10'000));
    EXPECT_EQ(server.requests("update.zip"), 1);
}

TEST_F(DownloadTest, RefusesACertificateFromAnotherAuthorityWithoutRetrying) {
    UpdateServer foreign(pki(), {.foreign_certificate = true});
    foreign.put("update.zip", "content");

    failure(foreign.url("update.zip"), folder.str());

    // One connection shows that there was no retry. No request was counted, because the
    // certificate is refused during the handshake, before anything is asked for.
    EXPECT_EQ(foreign.connections(), 1);
    EXPECT_EQ(foreign.requests("update.zip"), 0);
    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, TrustsTheSystemStoreWhenNoAuthorityFileIsGiven) {
    server.put("update.zip", "content");
    // Without the file the system's store decides, and it does not know the authority made for
    // this test, so the download must fail.
    options.ca_file.clear();

    failure("update.zip");

    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, RefusesPlainHttpAndARedirectToIt) {
    server.put("update.zip", "content");
    // Cuts "https" off the front and puts "http" there; host, port and path stay the same.
    const std::string plain = "http" + server.url("update.zip").substr(5);
    failure(plain, folder.str());

    server.redirect_to_http("update.zip");
    EXPECT_PRED_FORMAT2(testing::IsSubstring, "redirected to http://", failure("update.zip"));

    // The one request is the one answered with the redirect: the plain URL was refused before it,
    // and the redirect was not followed.
    EXPECT_EQ(server.requests("update.zip"), 1);
    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, AFailureWithoutARedirectDoesNotClaimOne) {
    options.limits.retry_delays.clear();
    // libcurl resolves the dot segments; the URL asked for is still the one given.
    const std::string why = failure("https://127.0.0.1:1/x/../b.bin", folder.str());
    // After the dot segments are resolved, the URL libcurl reports differs from the given one, and
    // that difference alone must not be reported as a redirect.
    EXPECT_EQ(why.find("redirected"), std::string::npos) << why;
}

TEST_F(DownloadTest, FollowsAnHttpsRedirectAndKeepsTheRequestedName) {
    server.put("moved.zip", "content");
    server.redirect("update.zip", "moved.zip");

    const std::string path = fetch("update.zip");

    // The name comes from the URL that was asked for, not from the one the redirect led to.
    EXPECT_EQ(path, folder.str() + "/update.zip");
    EXPECT_EQ(read_file(path), "content");
    EXPECT_EQ(server.requests("moved.zip"), 1);
}

TEST_F(DownloadTest, FolderThatDoesNotExistFailsBeforeAskingTheServer) {
    server.put("update.zip", "content");
    const fs::path missing = folder / "missing";

    failure(server.url("update.zip"), missing.string());

    // The folder is expected to exist already; a download does not create it.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(server.requests("update.zip"), 0);
}

TEST_F(DownloadTest, RefusedConnectionFailsAfterTheRetries) {
    std::string url;
    {
        // Lives only in this block, so its port is closed again by the time the URL is used.
        UpdateServer gone(pki());
        url = gone.url("update.zip");
    }

    failure(url, folder.str());

    EXPECT_EQ(entries(folder.path()), Names{});
}

TEST_F(DownloadTest, IntroducesItselfWithAUserAgent) {
    server.put("update.zip", "content");

    fetch("update.zip");

    const Names agents = server.request_headers("update.zip", "User-Agent");
    ASSERT_EQ(agents.size(), 1U);
    EXPECT_TRUE(agents[0].starts_with("Update/")) << agents[0];
    EXPECT_EQ(agents[0], download_user_agent());
}

namespace {

// Sets (or with nothing, removes) an environment variable for the life of the object.
class ScopedVariable {
public:
    // Remembers the old value before setting the new one. It is copied into a string because the
    // pointer from getenv may become invalid once the variable changes.
    ScopedVariable(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            old_ = old;
        }
        set(value);
    }
    ~ScopedVariable() { set(old_); }
    // A copy would restore the variable a second time, at the end of its own life.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<std::string>& value) {
#ifdef _WIN32
        _putenv_s(name_.c_str(), value ? value->c_str() : "");  // "" removes it
#else
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
#endif
    }
    std::string name_;
    // Empty when the variable was not set before, in which case the destructor removes it again.
    std::optional<std::string> old_;
};

// The proxy variables libcurl reads for an https URL: only those given are set.
class ProxyEnvironment {
public:
    ProxyEnvironment(std::optional<std::string> https_proxy, std::optional<std::string> no_proxy)
        : https_("https_proxy", std::move(https_proxy)), none_("no_proxy", std::move(no_proxy)) {}

private:
    ScopedVariable https_;
    // libcurl reads the upper-case names as well, so these are removed: a proxy configured on the
    // machine running the tests would otherwise take part.
    ScopedVariable https_upper_{"HTTPS_PROXY", std::nullopt};
    ScopedVariable all_{"all_proxy", std::nullopt};
    ScopedVariable all_upper_{"ALL_PROXY", std::nullopt};
    ScopedVariable none_;
    ScopedVariable none_upper_{"NO_PROXY", std::nullopt};
};

// Nothing listens on port 1 of the loopback address.
const std::string unreachable_proxy = "http://127.0.0.1:1";

}  // namespace

TEST_F(DownloadTest, AFailureThroughAProxyFromTheEnvironmentNamesTheProxy) {
    server.put("update.zip", "content");
    options.limits.retry_delays.clear();
    // Must stay in scope during the download; its end brings the old variables back.
    const ProxyEnvironment environment(unreachable_proxy, std::nullopt);

    const std::string why = failure("update.zip");

    EXPECT_PRED_FORMAT2(testing::IsSubstring,
                        "through the proxy " + unreachable_proxy + " (from https_proxy)", why);
    // Nothing reached the server, so the download did not fall back to a direct connection.
    EXPECT_EQ(server.requests("update.zip"), 0);
}

TEST_F(DownloadTest, AHostThatNoProxyExemptsIsReachedDirectly) {
    server.put("update.zip", "content");
    // The proxy is still set and still unreachable, so the download can succeed only by going
    // around it.
    const ProxyEnvironment environment(unreachable_proxy, "127.0.0.1");

    EXPECT_EQ(read_file(fetch("update.zip")), "content");
}

TEST_F(DownloadTest, ShowsNoProgressWhenStdoutIsNotATerminal) {
    server.put("update.zip", random_bytes(500'000));
    options.progress = true;

    // The capture sends stdout to a file, so it is no terminal even when the tests are started
    // from one. Progress is switched on above, so the silence comes from that alone.
    testing::internal::CaptureStdout();
    fetch("update.zip");
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(printed, "");
}

TEST_F(DownloadTest, ShowsProgressOnOneLineOfATerminalAndClearsIt) {
    server.put("update.zip", random_bytes(2'000'000));
    options.progress = true;
    const auto terminal = TerminalStdout::open();
    // Where no pseudo-terminal can be had, the test is skipped and not counted as failed.
    if (!terminal) {
        GTEST_SKIP() << "no pseudo-terminal on this system";
    }

    fetch("update.zip");
    const std::string printed = terminal->take();

    // Each display starts at the line's beginning and the last one blanks the line, so the
    // next output starts on a clean line; no line end is ever written.
    EXPECT_EQ(printed.find('\n'), std::string::npos) << printed;
    ASSERT_TRUE(printed.starts_with("\rupdate.zip: ")) << printed;
    // 2,000,000 bytes divided by 1,048,576 are about 1.907, shown as 1.9 MiB.
    EXPECT_NE(printed.find("of 1.9 MiB ("), std::string::npos) << printed;
    // The text ends with a carriage return, so the search starts one character before it and finds
    // the one that began the last display.
    const std::size_t last = printed.rfind('\r', printed.size() - 2);
    ASSERT_NE(last, std::string::npos);
    EXPECT_TRUE(printed.ends_with("\r"));
    // From there on the first character that is not a blank must be the final carriage return,
    // which means the last display wrote blanks only.
    EXPECT_EQ(printed.find_first_not_of(' ', last + 1), printed.size() - 1) << printed;
}

// Checks the test server itself with a separate client, as the resume tests rely on its range
// answers.
TEST_F(DownloadTest, TestServerAnswersSingleRanges) {
    server.put("abc.txt", "abcdefghij");
    httplib::SSLClient client("127.0.0.1", server.port());
    client.set_ca_cert_path(pki().ca_file.string().c_str());
    client.enable_server_certificate_verification(true);
    // Both ends of a range count, so 2-4 gives three bytes. An end past the file is cut back: 8-99
    // becomes 8-9 of 10. A start at 10 lies behind the last byte, so there is nothing to send and
    // the status is 416.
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
    // One less than the length of the base URL keeps its final slash, with which the request's
    // path must begin.
    const std::string path = server.url("abc.txt").substr(server.base_url().size() - 1);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.range);
        httplib::Headers headers;
        // The first row stands for a request with no Range header at all, not for one with an
        // empty value.
        if (!each.range.empty()) {
            headers.emplace("Range", each.range);
        }
        const auto response = client.Get(path.c_str(), headers);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, each.status);
        EXPECT_EQ(response->body, each.body);
        EXPECT_EQ(response->get_header_value("Content-Range"), each.content_range);
    }
    // The request without a range is recorded too, so the count matches the number of rows.
    EXPECT_EQ(server.range_headers("abc.txt").size(), std::size(cases));
}
