// Requests go where the user meant, through the flat interface: the host of a URL whose path
// or query holds an "@", schemes in any case, URLs without a host, the login of a URL, and the
// login across redirects, each checked on what the server received.
#include <gtest/gtest.h>

#include <filesystem>

#include "orvanth.h"
#include "support/Downloads.h"
#include "support/EngineFixture.h"
#include "support/HttpTestServer.h"
#include "support/Nginx.h"

namespace orv {
namespace {

using namespace test;

constexpr int32_t kSuccess = 3;
constexpr int32_t kFailed = 4;
constexpr int32_t kBadUrl = DL_ERR_BAD_URL;
constexpr int32_t kClientError = DL_ERR_HTTP_CLIENT_ERROR;

class RequestTargets : public CEngineFixture {
protected:
    RequestTargets() : CEngineFixture(1) {}

    static std::string ReadFile(const std::string& path) {
        std::string bytes;
        if (FILE* file = std::fopen(path.c_str(), "rb")) {
            char buffer[65536];
            size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
            std::fclose(file);
        }
        return bytes;
    }
    size_t FilesLeft() const {
        size_t count = 0;
        for (auto it = std::filesystem::directory_iterator(folder.Path());
             it != std::filesystem::directory_iterator(); ++it)
            ++count;
        return count;
    }

    CHttpTestServer server;
};

// The host ends where the path, query or fragment begins; an "@" after that is no login.
TEST_F(RequestTargets, AtSignsAfterTheHostAndSchemesInAnyCase) {
    const struct {
        const char* url;     // after "<scheme>://127.0.0.1:<port>"
        const char* scheme;
        const char* target;  // what the server must receive
    } cases[] = {
        {"/get?mail=a@b.org", "http", "/get?mail=a@b.org"},
        {"/@scope/pkg", "http", "/@scope/pkg"},
        {"/x@y/z?w=@", "http", "/x@y/z?w=@"},
        {"/upper", "HTTP", "/upper"},
        {"/mixed", "hTtP", "/mixed"},
    };
    int row = 0;
    for (const auto& c : cases) {
        THttpRoute route;
        route.body = "file of " + std::string(c.target);
        server.SetRoute(c.target, route);
        const std::string url =
            std::string(c.scheme) + "://127.0.0.1:" + std::to_string(server.Port()) + c.url;
        const std::string name = "row" + std::to_string(++row);
        const TDownloadResult r = RunDownload({url, folder.Path(), name, 1});
        ASSERT_EQ(r.state, kSuccess) << url << " error " << r.error;
        EXPECT_EQ(ReadFile(folder.Path() + name), route.body) << url;
        ASSERT_FALSE(server.Requests().empty());
        EXPECT_EQ(server.Requests().back().target, c.target) << url;
        EXPECT_EQ(server.Requests().back().fields.count("Authorization"), 0u) << url;
    }
}

// A URL without a host fails as a bad address before anything is looked up or opened.
TEST_F(RequestTargets, EmptyHostIsABadUrl) {
    const std::string port = std::to_string(server.Port());
    const std::vector<std::string> urls = {"http:///x",   "http://:" + port + "/x",
                                           "http://user@/x", "https://u:p@:" + port + "/x",
                                           "ftp:///f",   "HTTP://@/x",
                                           "http://?q=1", "http://#f"};
    for (const std::string& url : urls) {
        const TDownloadResult r = RunDownload({url, folder.Path(), "", 1});
        EXPECT_EQ(r.state, kFailed) << url;
        EXPECT_EQ(r.error, kBadUrl) << url;
    }
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(FilesLeft(), 0u);
}

// The login goes with a redirect that keeps scheme, host and port, and nowhere else.
TEST_F(RequestTargets, RedirectKeepsTheLoginOnItsOriginOnly) {
    CHttpTestServer other;  // the same host on another port
    const std::string a = std::to_string(server.Port());
    const std::string b = std::to_string(other.Port());
    const std::string meAndPw = "Basic bWU6cHc=";  // me:pw
    const struct {
        std::string url;       // start URL
        bool explicitLogin;    // me / pw as the request's login
        std::string location;  // where /start sends the client
        bool toOther;          // the final request arrives at the other server
        std::string authorization;  // of the final request; "" for none
    } cases[] = {
        {"http://127.0.0.1:" + a + "/start", true, "/final", false, meAndPw},
        {"http://127.0.0.1:" + a + "/start", true, "http://127.0.0.1:" + a + "/final", false,
         meAndPw},
        {"http://127.0.0.1:" + a + "/start", true, "http://localhost:" + a + "/final", false, ""},
        {"http://127.0.0.1:" + a + "/start", true, "http://127.0.0.1:" + b + "/final", true, ""},
        {"http://me:pw@127.0.0.1:" + a + "/start", false, "/final", false, meAndPw},
        {"http://me:pw@127.0.0.1:" + a + "/start", false, "http://127.0.0.1:" + a + "/final",
         false, meAndPw},
        {"http://me:pw@127.0.0.1:" + a + "/start", false, "http://localhost:" + a + "/final",
         false, ""},
        {"http://me:pw@127.0.0.1:" + a + "/start", false, "//127.0.0.1:" + b + "/final", true,
         ""},
    };
    THttpRoute final;
    final.body = "the redirected file";
    server.SetRoute("/final", final);
    other.SetRoute("/final", final);
    int row = 0;
    for (const auto& c : cases) {
        THttpRoute moved;
        moved.status = 302;
        moved.reason = "Found";
        moved.fields = {{"Location", c.location}};
        server.SetRoute("/start", moved);
        const size_t before = server.Requests().size();
        const size_t otherBefore = other.Requests().size();
        TDownloadOrder spec(c.url, folder.Path(), "r" + std::to_string(++row), 1);
        if (c.explicitLogin) {
            spec.user = "me";
            spec.password = "pw";
        }
        const std::string label = c.url + " -> " + c.location;
        const TDownloadResult r = RunDownload(spec);
        ASSERT_EQ(r.state, kSuccess) << label << " error " << r.error;
        EXPECT_EQ(ReadFile(folder.Path() + spec.name), final.body) << label;

        const std::vector<TRecordedRequest> here = server.Requests();
        ASSERT_GT(here.size(), before) << label;
        EXPECT_EQ(here[before].target, "/start") << label;
        const auto first = here[before].fields.find("Authorization");
        EXPECT_EQ(first == here[before].fields.end() ? "" : first->second, meAndPw) << label;
        const std::vector<TRecordedRequest> there = other.Requests();
        const TRecordedRequest* last = nullptr;
        if (c.toOther) {
            ASSERT_EQ(there.size(), otherBefore + 1) << label;
            last = &there.back();
        } else {
            ASSERT_EQ(here.size(), before + 2) << label;
            last = &here.back();
        }
        EXPECT_EQ(last->target, "/final") << label;
        const auto auth = last->fields.find("Authorization");
        EXPECT_EQ(auth == last->fields.end() ? "" : auth->second, c.authorization) << label;
    }
}

// nginx with Basic authorisation: the URL's login (percent-decoded) is used; the request's
// own login takes precedence; without a login the server's 401 fails the download.
TEST_F(RequestTargets, LoginOfTheUrlAgainstNginxBasicAuth) {
    if (!CNginx::Available()) GTEST_SKIP() << "nginx is not installed";
    TNginxOptions options;
    options.basicUser = "orv-user";
    options.basicPassword = "p@ss:w/rd \xc3\xbc";
    CNginx nginx(options);
    ASSERT_TRUE(nginx.IsRunning()) << nginx.StartError();
    const std::string sha = nginx.AddFile("auth.bin", 300000, 9);
    const std::string host = "127.0.0.1:" + std::to_string(nginx.Port());
    const std::string right = "orv-user:p%40ss%3Aw%2Frd%20%C3%BC@";
    const struct {
        const char* name;
        std::string login;  // URL login part
        std::string user;   // the request's own login
        std::string password;
        int32_t state;
        int32_t error;
    } cases[] = {
        {"login of the URL", right, "", "", kSuccess, 0},
        {"no login", "", "", "", kFailed, kClientError},
        {"wrong login of the URL", "orv-user:nope@", "", "", kFailed, kClientError},
        {"own login wins over a wrong one", "orv-user:nope@", "orv-user", options.basicPassword,
         kSuccess, 0},
        {"own wrong login wins over the URL's", right, "orv-user", "nope", kFailed, kClientError},
        {"own login alone", "", "orv-user", options.basicPassword, kSuccess, 0},
    };
    int row = 0;
    for (const auto& c : cases) {
        TDownloadOrder spec("http://" + c.login + host + "/private/auth.bin", folder.Path(),
                           "n" + std::to_string(++row), 2);
        spec.user = c.user;
        spec.password = c.password;
        const TDownloadResult r = RunDownload(spec);
        EXPECT_EQ(r.state, c.state) << c.name << " error " << r.error;
        EXPECT_EQ(r.error, c.error) << c.name;
        if (c.state == kSuccess) {
            EXPECT_EQ(FileSha256(folder.Path() + spec.name), sha) << c.name;
        } else {
            EXPECT_FALSE(FileExists(folder.Path() + spec.name)) << c.name;
        }
    }
}

}  // namespace
}  // namespace orv
