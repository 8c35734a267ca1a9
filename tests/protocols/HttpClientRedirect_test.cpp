// The request that replaces the current one after a redirect, and a redirect followed end to
// end against the test server.
#include <gtest/gtest.h>

#include "api/EngineInstances.h"
#include "core/ErrorText.h"
#include "core/GlobalSettings.h"
#include "protocols/CookieJar.h"
#include "protocols/HttpRedirect.h"
#include "protocols/HttpResultCodes.h"
#include "protocols/Url.h"
#include "support/HttpClientRun.h"
#include "support/HttpTestServer.h"

namespace orv {
namespace {

// Uses EXPECT rather than ASSERT because the helper returns a value. A parse failure is recorded
// and the test goes on with what was parsed.
CHttpResponse Response(const std::string& head) {
    CHttpResponse response;
    EXPECT_TRUE(response.Parse(head));
    return response;
}

// Every field is set, so the redirect tests can see which ones are carried over and which are
// dropped.
CDownloadRequest FullRequest() {
    CDownloadRequest request;
    request.strUrl = "https://h:8443/a/x";
    request.strUserName = "user";
    request.strPassword = "secret";
    request.nMethod = 1;
    request.strRequestData = "a=1";
    request.strReferer = "http://origin/page";
    request.strCookie = "sid=1";
    request.extraHeaders = {{"Accept-Encoding", "gzip"}};
    return request;
}

// Only the URL and the referer go on, and the login while the origin stays the same.
TEST(HttpRedirect, NextRequestKeepsTheUrlTheRefererAndTheLoginOfItsOrigin) {
    const CDownloadRequest current = FullRequest();
    const std::pair<const char*, bool> cases[] = {
        {"b.zip", true},
        {"https://H:8443/b.zip", true},
        {"https://h:443/b.zip", false},
        {"http://h:8443/b.zip", false},
        {"https://other:8443/b.zip", false},
    };
    for (const auto& [location, sameOrigin] : cases) {
        CDownloadRequest next;
        ASSERT_EQ(BuildRedirectRequest(current,
                                       Response("HTTP/1.1 301 Moved\r\nLocation: " +
                                                std::string(location) + "\r\n\r\n"),
                                       next),
                  0);
        // Built from a default request, so the comparison also requires method, body, cookie and
        // extra headers to come out at their defaults.
        CDownloadRequest expected;
        expected.strUrl = ResolveRedirect(location, current.strUrl);
        expected.strReferer = current.strReferer;
        if (sameOrigin) {
            expected.strUserName = current.strUserName;
            expected.strPassword = current.strPassword;
        }
        EXPECT_EQ(next, expected) << location;
        // nMethod 1 on the current request must not carry over: the next request goes back to 0.
        EXPECT_EQ(next.nMethod, 0);
        EXPECT_FALSE(next.strUrl.empty());
    }
}

// The field name is found in lower case too, and an absolute target of another scheme is used
// unchanged.
TEST(HttpRedirect, AbsoluteLocationIsTakenAsItIs) {
    CDownloadRequest next;
    ASSERT_EQ(BuildRedirectRequest(FullRequest(),
                                   Response("HTTP/1.1 302 Found\r\nlocation: ftp://f/g.iso\r\n\r\n"),
                                   next),
              0);
    EXPECT_EQ(next.strUrl, "ftp://f/g.iso");
}

// PrintTo makes gtest show the case name instead of a byte dump.
struct TRefusal {
    friend void PrintTo(const TRefusal& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string head;
    int32_t error;
};

class HttpRedirectRefusals : public testing::TestWithParam<TRefusal> {};

// next is preset so the test can prove that a refusal leaves the output request as it was.
TEST_P(HttpRedirectRefusals, FailTheConnection) {
    CDownloadRequest next;
    next.strUrl = "untouched";
    EXPECT_EQ(BuildRedirectRequest(FullRequest(), Response(GetParam().head), next),
              GetParam().error);
    EXPECT_EQ(next.strUrl, "untouched");
}

// The name generator turns each case's name into the test name, so the names must be valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpRedirectRefusals,
    testing::Values(
        TRefusal{"NoLocation", "HTTP/1.1 302 Found\r\n\r\n", kHttpRedirect},
        TRefusal{"EmptyLocation", "HTTP/1.1 302 Found\r\nLocation:   \r\n\r\n", kHttpRedirect},
        TRefusal{"NotARedirect", "HTTP/1.1 200 OK\r\nLocation: /x\r\n\r\n", kHttpRedirect},
        TRefusal{"UnparsableTarget", "HTTP/1.1 301 Moved\r\nLocation: http://\r\n\r\n",
                 kErrBadUrl}),
    [](const testing::TestParamInfo<TRefusal>& info) { return info.param.name; });

// CountRedirect raises the counter on each call. The first kMaxRedirects calls return 0, and the
// one after returns kHttpTooManyRedirects.
TEST(HttpRedirect, TwentyRedirectsAreFollowedTheTwentyFirstFails) {
    int redirects = 0;
    for (int i = 0; i < kMaxRedirects; ++i) EXPECT_EQ(CountRedirect(redirects), 0);
    EXPECT_EQ(CountRedirect(redirects), kHttpTooManyRedirects);
}

// End to end: /start answers 302 to /files/final.bin. The first run stops with kHttpRedirect, and
// the follow-up request is built from the location the run reported.
TEST(HttpRedirect, FollowedAgainstTheTestServer) {
    CEventLoop loop;
    ASSERT_TRUE(loop.Start());
    test::CHttpTestServer server;
    test::THttpRoute moved;
    moved.status = 302;
    moved.reason = "Found";
    moved.fields = {{"Location", "/files/final.bin"}};
    server.SetRoute("/start", moved);
    test::THttpRoute final;
    final.body = "the file";
    server.SetRoute("/files/final.bin", final);

    CCookieJar jar;
    CDownloadRequest current;
    current.strUrl = server.Url("/start");
    current.nMethod = 1;
    current.strRequestData = "q=1";
    // Offset 0 means no Range. The jar is shared between both requests as it would be across a
    // redirect.
    test::THttpRunResult r = test::RunHttpClient(loop, BuildHttpRequest(0, current, jar, GlobalSettings().GetUserAgent()), 0,
                                                 test::LoopbackFactory(server.Port()));
    ASSERT_EQ(r.error, kHttpRedirect);
    EXPECT_EQ(r.status, 302);
    CHttpResponse response;
    ASSERT_TRUE(response.Parse("HTTP/1.1 302 Found\r\nLocation: " + r.location + "\r\n\r\n"));
    CDownloadRequest next;
    ASSERT_EQ(BuildRedirectRequest(current, response, next), 0);
    EXPECT_EQ(next.strUrl, server.Url("/files/final.bin"));

    r = test::RunHttpClient(loop, BuildHttpRequest(0, next, jar, GlobalSettings().GetUserAgent()), 0,
                            test::LoopbackFactory(server.Port()));
    EXPECT_TRUE(r.cleanEnd);
    EXPECT_EQ(r.body, "the file");
    // The second request reaches the server as a GET even though the first one had nMethod 1 and a
    // body.
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[1].method, "GET");
    EXPECT_EQ(server.Requests()[1].target, "/files/final.bin");
    loop.Stop();
}

}  // namespace
}  // namespace orv
