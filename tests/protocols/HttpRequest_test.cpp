#include "api/EngineInstances.h"
#include "protocols/HttpRequest.h"

#include <gtest/gtest.h>

#include <string>

#include "core/GlobalSettings.h"
#include "protocols/CookieJar.h"

namespace orv {
namespace {

class HttpRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalSettings().ResetForTesting();
        GlobalSettings().SetUserAgent("UA/1");
        ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.test/d/f", "jar=1"));
    }
    void TearDown() override { GlobalSettings().ResetForTesting(); }

    std::string Build(int64_t offset, const CDownloadRequest& request) {
        return BuildHttpRequest(offset, request, m_jar, GlobalSettings().GetUserAgent()).Serialize();
    }

    CCookieJar m_jar{[] { return int64_t{1000}; }};
};

CDownloadRequest Get(std::string url) {
    CDownloadRequest request;
    request.strUrl = std::move(url);
    return request;
}

struct TRequestCase {
    const char* name;
    int64_t offset;
    CDownloadRequest request;
    std::string expected;
};

TEST_F(HttpRequestTest, ExactBytes) {
    CDownloadRequest post = Get("http://h/form");
    post.nMethod = 1;
    post.strRequestData = "a=1&b";
    CDownloadRequest emptyPost = Get("http://h/form");
    emptyPost.nMethod = 1;
    CDownloadRequest getWithData = Get("http://h/q");
    getWithData.strRequestData = "xy";
    CDownloadRequest referer = Get("https://h/f.zip");
    referer.strReferer = "https://h/page.html";
    CDownloadRequest login = Get("http://h:80/f");
    login.strUserName = "Aladdin";
    login.strPassword = "open sesame";
    CDownloadRequest emptyPassword = Get("http://h/f");
    emptyPassword.strUserName = "user";
    CDownloadRequest ownCookie = Get("http://dl.shop.test/d/x");
    ownCookie.strCookie = "mine=2";
    CDownloadRequest method7 = Get("http://h/f");
    method7.nMethod = 7;
    CDownloadRequest explicitWins = Get("http://url:login@h/f");
    explicitWins.strUserName = "Aladdin";
    explicitWins.strPassword = "open sesame";

    const TRequestCase cases[] = {
        {"get on a non-default port", 0, Get("http://h:8080/a b.zip"),
         "GET /a%20b.zip HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nHost: h:8080\r\n"
         "User-Agent: UA/1\r\n\r\n"},
        {"https default port", 0, Get("https://h:443/x"),
         "GET /x HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nHost: h\r\n"
         "User-Agent: UA/1\r\n\r\n"},
        {"https on port 80 names it", 0, Get("https://h:80/x"),
         "GET /x HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nHost: h:80\r\n"
         "User-Agent: UA/1\r\n\r\n"},
        {"range", 1000, Get("http://h/f"),
         "GET /f HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nHost: h\r\n"
         "Range: bytes=1000-\r\nUser-Agent: UA/1\r\n\r\n"},
        {"post with body", 0, post,
         "POST /form HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nContent-Length: 5\r\n"
         "Host: h\r\nUser-Agent: UA/1\r\n\r\na=1&b"},
        {"post without body", 0, emptyPost,
         "POST /form HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nHost: h\r\n"
         "User-Agent: UA/1\r\n\r\n"},
        {"get with data sends it", 0, getWithData,
         "GET /q HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nContent-Length: 2\r\n"
         "Host: h\r\nUser-Agent: UA/1\r\n\r\nxy"},
        {"other method is get", 0, method7,
         "GET /f HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nHost: h\r\n"
         "User-Agent: UA/1\r\n\r\n"},
        {"referer", 0, referer,
         "GET /f.zip HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nHost: h\r\n"
         "Referer: https://h/page.html\r\nUser-Agent: UA/1\r\n\r\n"},
        {"basic authorization", 0, login,
         "GET /f HTTP/1.1\r\nAccept: */*\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
         "Connection: close\r\nHost: h\r\nUser-Agent: UA/1\r\n\r\n"},
        {"empty password keeps the colon", 0, emptyPassword,
         "GET /f HTTP/1.1\r\nAccept: */*\r\nAuthorization: Basic dXNlcjo=\r\n"
         "Connection: close\r\nHost: h\r\nUser-Agent: UA/1\r\n\r\n"},
        {"login of the URL, percent-decoded", 0, Get("http://Aladdin:open%20sesame@h/f"),
         "GET /f HTTP/1.1\r\nAccept: */*\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
         "Connection: close\r\nHost: h\r\nUser-Agent: UA/1\r\n\r\n"},
        {"user of the URL without password", 0, Get("https://user@h/f"),
         "GET /f HTTP/1.1\r\nAccept: */*\r\nAuthorization: Basic dXNlcjo=\r\n"
         "Connection: close\r\nHost: h\r\nUser-Agent: UA/1\r\n\r\n"},
        {"explicit login wins over the URL's", 0, explicitWins,
         "GET /f HTTP/1.1\r\nAccept: */*\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
         "Connection: close\r\nHost: h\r\nUser-Agent: UA/1\r\n\r\n"},
        {"empty login in the URL sends none", 0, Get("http://@h/f"),
         "GET /f HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nHost: h\r\n"
         "User-Agent: UA/1\r\n\r\n"},
        {"cookie from the jar", 0, Get("http://dl.shop.test/d/x"),
         "GET /d/x HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nCookie: jar=1\r\n"
         "Host: dl.shop.test\r\nUser-Agent: UA/1\r\n\r\n"},
        {"cookie from the request, jar not read", 0, ownCookie,
         "GET /d/x HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nCookie: mine=2\r\n"
         "Host: dl.shop.test\r\nUser-Agent: UA/1\r\n\r\n"},
        {"high bytes and escapes kept", 0, Get("http://h/\xe4%41{"),
         "GET /\xe4%41%7b HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nHost: h\r\n"
         "User-Agent: UA/1\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Build(c.offset, c.request), c.expected) << c.name;
}

TEST_F(HttpRequestTest, ExtraHeadersReplaceOrJoinInByteOrder) {
    CDownloadRequest request = Get("http://h/f");
    request.extraHeaders = {{"User-Agent", "Mine"}, {"user-agent", "low"},
                            {"Connection", "keep-alive"}, {"Accept-Encoding", "gzip"}};
    EXPECT_EQ(Build(0, request),
              "GET /f HTTP/1.1\r\nAccept: */*\r\nAccept-Encoding: gzip\r\n"
              "Connection: keep-alive\r\nHost: h\r\nUser-Agent: Mine\r\nuser-agent: low\r\n\r\n");
}

TEST_F(HttpRequestTest, NoUserAgentWhenSettingIsEmpty) {
    GlobalSettings().SetUserAgent("");
    EXPECT_EQ(Build(0, Get("http://h/")),
              "GET / HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nHost: h\r\n\r\n");
}

TEST_F(HttpRequestTest, HeaderLookupForTheClient) {
    CDownloadRequest request = Get("http://h/f");
    request.extraHeaders["Accept-Encoding"] = "gzip, deflate";
    const CHttpRequest built = BuildHttpRequest(5, request, m_jar, GlobalSettings().GetUserAgent());
    EXPECT_EQ(built.GetHeader("Range"), "bytes=5-");
    EXPECT_EQ(built.GetHeader("Accept-Encoding"), "gzip, deflate");
    EXPECT_EQ(built.GetHeader("Missing"), "");
    EXPECT_EQ(built.GetUrl().Host, "h");
}

TEST_F(HttpRequestTest, LineBreaksInValuesCannotAddHeaderLines) {
    CDownloadRequest request = Get("http://h\r\nX-Evil: 1/f");
    request.strReferer = "r\r\nX-Evil: 2";
    const std::string bytes = Build(0, request);
    EXPECT_EQ(bytes.find("\r\nX-Evil"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("Referer: r  X-Evil: 2\r\n"), std::string::npos) << bytes;
}

TEST_F(HttpRequestTest, UnparsableUrlStillGivesARequest) {
    EXPECT_EQ(Build(0, Get("no url")),
              "GET  HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nHost: \r\n"
              "User-Agent: UA/1\r\n\r\n");
}

// Requests to an HTTP proxy: the whole address on the request line (never the URL's login),
// the proxy's login in Proxy-Authorization, the server's in Authorization.
TEST_F(HttpRequestTest, AbsoluteFormForAnHttpProxy) {
    const struct {
        const char* name;
        const char* url;
        const char* proxyUser;
        const char* proxyPassword;
        std::string expected;
    } cases[] = {
        {"no proxy login", "http://h:8080/a b.zip?x=1", "", "",
         "GET http://h:8080/a%20b.zip?x=1 HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\n"
         "Host: h:8080\r\nUser-Agent: UA/1\r\n\r\n"},
        {"default port named", "http://h/f", "pu", "pp",
         "GET http://h:80/f HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nHost: h\r\n"
         "Proxy-Authorization: Basic cHU6cHA=\r\nUser-Agent: UA/1\r\n\r\n"},
        {"URL login goes to the server only", "http://u:p@h/@scope/pkg", "pu", "",
         "GET http://h:80/@scope/pkg HTTP/1.1\r\nAccept: */*\r\nAuthorization: Basic dTpw\r\n"
         "Connection: close\r\nHost: h\r\nProxy-Authorization: Basic cHU6\r\n"
         "User-Agent: UA/1\r\n\r\n"},
        {"host bytes cannot end the line", "http://h x\r\nX-Evil:1/f", "", "",
         "GET http://h%20x%0d%0aX-Evil:1/f HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\n"
         "Host: h x  X-Evil:1\r\nUser-Agent: UA/1\r\n\r\n"},
    };
    for (const auto& c : cases) {
        CHttpRequest request = BuildHttpRequest(0, Get(c.url), m_jar, GlobalSettings().GetUserAgent());
        UseHttpProxy(request, c.proxyUser, c.proxyPassword);
        EXPECT_TRUE(request.IsAbsoluteForm());
        EXPECT_EQ(request.Serialize(), c.expected) << c.name;
    }
}

// Login across a redirect: kept on the same scheme, host and port, dropped otherwise.
TEST(KeepLoginOnSameOrigin, Table) {
    const struct {
        const char* from;
        const char* user;      // explicit login of the current request
        const char* auth;      // an Authorization extra field of the current request
        const char* to;
        const char* keptUser;  // expected in the next request
        const char* keptPassword;
        bool keptAuth;
    } cases[] = {
        {"http://h/a", "me", "", "http://h/b", "me", "pw", false},
        {"http://h/a", "me", "", "http://H:80/b?x", "me", "pw", false},
        {"https://h/a", "me", "", "https://h:443/b", "me", "pw", false},
        {"http://h/a", "me", "", "https://h/b", "", "", false},
        {"https://h/a", "me", "", "http://h:443/b", "", "", false},
        {"http://h/a", "me", "", "http://h:8080/b", "", "", false},
        {"http://h:8080/a", "me", "", "http://h/b", "", "", false},
        {"http://h/a", "me", "", "http://g/b", "", "", false},
        {"http://127.0.0.1/a", "me", "", "http://localhost/b", "", "", false},
        {"http://h/a", "me", "", "ftp://h/b", "", "", false},
        {"http://h/a", "", "Bearer t", "http://h/b", "", "", true},
        {"http://h/a", "", "Bearer t", "http://g/b", "", "", false},
        // The login of the URL goes with it on the same origin, decoded once.
        {"http://u:p%40w@h/a", "", "", "http://h/b", "u", "p@w", false},
        {"http://u:p@h/a", "", "", "http://v:w@h/b", "", "", false},
        {"http://u:p@h/a", "", "", "http://g/b", "", "", false},
        {"http://u:p@h/a", "", "", "http://h:81/b", "", "", false},
    };
    for (const auto& c : cases) {
        CDownloadRequest current = Get(c.from);
        current.strUserName = c.user;
        if (*c.user != '\0') current.strPassword = "pw";
        if (*c.auth != '\0') current.extraHeaders = {{"authorization", c.auth}, {"X-Other", "1"}};
        CDownloadRequest next = Get(c.to);
        KeepLoginOnSameOrigin(current, next);
        const std::string row = std::string(c.from) + " -> " + c.to;
        EXPECT_EQ(next.strUrl, c.to) << row;
        EXPECT_EQ(next.strUserName, c.keptUser) << row;
        EXPECT_EQ(next.strPassword, c.keptPassword) << row;
        std::map<std::string, std::string> expected;
        if (c.keptAuth) expected["authorization"] = c.auth;
        EXPECT_EQ(next.extraHeaders, expected) << row;
    }
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
    for (const auto& [input, expected] : cases) EXPECT_EQ(Base64Encode(input), expected);
}

}  // namespace
}  // namespace orv
