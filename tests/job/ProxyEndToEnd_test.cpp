// Whole downloads through real proxies, set the way the application sets them: dante (SOCKS),
// tinyproxy and squid (HTTP), and the test server standing in for an HTTP proxy.
#include <gtest/gtest.h>

#include <chrono>

#include "api/EngineInstances.h"
#include "core/GlobalSettings.h"
#include "core/Strings.h"
#include "io/Resolver.h"
#include "orvanth.h"
#include "protocols/Url.h"
#include "support/Downloads.h"
#include "support/EngineFixture.h"
#include "support/HttpTestServer.h"
#include "support/HttpsNginx.h"
#include "support/LoopHelpers.h"
#include "support/ProxyPeers.h"
#include "support/ProxyTestServer.h"
#include "support/SilentServer.h"
#include "support/TestData.h"
#include "support/TlsTestCertificates.h"

namespace orv {
namespace {

using namespace test;

constexpr int32_t kClientError = DL_ERR_HTTP_CLIENT_ERROR;        // the server's 4xx
constexpr int32_t kProxyForbidden = DL_ERR_HTTP_PROXY_FORBIDDEN;  // the proxy's 403
constexpr int32_t kProxyLogin = DL_ERR_HTTP_PROXY_LOGIN;          // the proxy's 407

std::string Field(const TRecordedRequest& request, const std::string& name) {
    const auto it = request.fields.find(name);
    return it == request.fields.end() ? std::string() : it->second;
}

class ProxyDownloadTest : public CEngineFixture {
protected:
    ProxyDownloadTest() : CEngineFixture(1) {}
    void SetUp() override {
        CEngineFixture::SetUp();
        route.size = 3 * 1024 * 1024 + 11;
        route.seed = 5;
        server.SetRoute("/p.bin", route);
    }
    void UseProxy(int type, uint16_t port, const std::string& user, const std::string& password) {
        DlSetProxy(type, u"127.0.0.1", 9, port);
        const std::u16string u = WideFromNarrow(user), p = WideFromNarrow(password);
        DlSetProxyAuth(u.data(), static_cast<int32_t>(u.size()), p.data(),
                       static_cast<int32_t>(p.size()));
    }
    TDownloadResult Fetch(const std::string& host = "127.0.0.1") {
        const std::string url =
            "http://" + host + ":" + std::to_string(server.Port()) + "/p.bin";
        return RunDownload({url, folder.Path(), "", 4});
    }
    CHttpTestServer server;
    THttpRoute route;
};

TEST_F(ProxyDownloadTest, ThroughSocksWithoutLogin) {
    if (!CDante::Available()) GTEST_SKIP() << "dante is not installed";
    CDante dante(CDante::NoAuth);
    ASSERT_TRUE(dante.IsRunning()) << dante.StartError();
    for (int type : {1, 2}) {
        UseProxy(type, dante.Port(), "", "");
        TDownloadResult r = Fetch(type == 1 ? "127.0.0.1" : "localhost");
        ASSERT_EQ(r.state, DL_STATE_COMPLETED) << "type " << type << " error " << r.error;
        EXPECT_EQ(FileSha256(folder.Path() + r.name),
                  Sha256Hex(CHttpTestServer::Entity(route)));
        unlink((folder.Path() + r.name).c_str());
    }
}

TEST_F(ProxyDownloadTest, ThroughSocks5WithLogin) {
    if (!CDante::Available() || geteuid() != 0) GTEST_SKIP() << "needs dante and root";
    CDante dante(CDante::Username);
    ASSERT_TRUE(dante.IsRunning()) << dante.StartError();
    UseProxy(2, dante.Port(), kProxyTestUser, kProxyTestPassword);
    TDownloadResult ok = Fetch();
    ASSERT_EQ(ok.state, DL_STATE_COMPLETED) << ok.error;
    UseProxy(2, dante.Port(), kProxyTestUser, "wrong");
    TDownloadResult refused = Fetch();
    EXPECT_EQ(refused.state, DL_STATE_FAILED);
    EXPECT_EQ(refused.error, DL_ERR_SOCKS5_AUTH_REJECTED);
}

// tinyproxy takes plain http:// in absolute form (its CONNECT is tested in test_io).
TEST_F(ProxyDownloadTest, ThroughTinyproxyWithBasicLogin) {
    if (!CTinyproxy::Available()) GTEST_SKIP() << "tinyproxy is not installed";
    CTinyproxy tinyproxy("orvuser", "tiny-pass-42");
    ASSERT_TRUE(tinyproxy.IsRunning()) << tinyproxy.StartError();
    UseProxy(3, tinyproxy.Port(), "orvuser", "tiny-pass-42");
    TDownloadResult ok = Fetch();
    ASSERT_EQ(ok.state, DL_STATE_COMPLETED) << ok.error;
    EXPECT_EQ(FileSha256(folder.Path() + ok.name), Sha256Hex(CHttpTestServer::Entity(route)));
    UseProxy(3, tinyproxy.Port(), "orvuser", "nope");
    TDownloadResult refused = Fetch();
    EXPECT_EQ(refused.state, DL_STATE_FAILED);
    // tinyproxy answers a wrong login with 401, which in absolute form cannot be told from
    // the server's own 401; a missing login gets its 407.
    EXPECT_EQ(refused.error, kClientError);
    UseProxy(3, tinyproxy.Port(), "", "");
    TDownloadResult noLogin = Fetch();
    EXPECT_EQ(noLogin.state, DL_STATE_FAILED);
    EXPECT_EQ(noLogin.error, kProxyLogin);
}

// The test server standing in for an HTTP proxy shows what a plain http:// download sends:
// the whole address on the request line, the proxy's login in Proxy-Authorization, the URL's
// login (only) in Authorization. The name is never looked up here: that is the proxy's work.
TEST_F(ProxyDownloadTest, PlainHttpGoesToAnHttpProxyInAbsoluteForm) {
    const std::string target = "http://orvanth.invalid:8081/p.bin";
    server.SetRoute(target, route);
    UseProxy(3, server.Port(), "pu", "pp");
    TDownloadResult r =
        RunDownload({"http://u:p@orvanth.invalid:8081/p.bin", folder.Path(), "", 4});
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSha256(folder.Path() + r.name), Sha256Hex(CHttpTestServer::Entity(route)));
    const std::vector<TRecordedRequest> requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    for (const TRecordedRequest& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, target);
        EXPECT_EQ(Field(request, "Proxy-Authorization"), "Basic cHU6cHA=");
        EXPECT_EQ(Field(request, "Authorization"), "Basic dTpw");
        EXPECT_EQ(Field(request, "Host"), "orvanth.invalid:8081");
    }
}

// What a proxy answers for itself to a request in absolute form: 407 is always the proxy's;
// a 403 only when the proxy marks it (squid's X-Squid-Error), else it is the server's.
TEST_F(ProxyDownloadTest, RefusalsOfAnHttpProxyInAbsoluteForm) {
    const struct {
        const char* name;
        int status;
        std::vector<std::pair<std::string, std::string>> fields;
        int32_t error;
    } cases[] = {
        {"login wanted", 407, {{"Proxy-Authenticate", "Basic realm=\"p\""}}, kProxyLogin},
        {"refused by the proxy", 403, {{"X-Squid-Error", "ERR_ACCESS_DENIED 0"}},
         kProxyForbidden},
        {"refused by the server", 403, {{"Via", "1.1 proxy"}}, kClientError},
        {"not found", 404, {}, kClientError},
    };
    UseProxy(3, server.Port(), "", "");
    for (const auto& c : cases) {
        THttpRoute refusal;
        refusal.status = c.status;
        refusal.reason = "No";
        refusal.fields = c.fields;
        refusal.body = "<html>refused</html>";
        server.SetRoute("http://orvanth.invalid:80/r.bin", refusal);  // the port is named
        TDownloadResult r = RunDownload({"http://orvanth.invalid/r.bin", folder.Path(), "", 2});
        EXPECT_EQ(r.state, DL_STATE_FAILED) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_FALSE(FileExists(folder.Path() + "r.bin")) << c.name;
    }
}

// squid as Debian ships it allows CONNECT to port 443 only: http:// goes in absolute form,
// https:// still through CONNECT (to the port this squid also allows), and squid's own
// refusal is told from the server's.
TEST_F(ProxyDownloadTest, ThroughSquidWithoutLogin) {
    if (!CSquid::Available()) GTEST_SKIP() << "squid is not installed";
    CTlsTestCertificates certificates;
    CHttpsNginx nginx(certificates.Valid.certPem, certificates.Valid.keyPem);
    if (!nginx.IsRunning()) GTEST_SKIP() << "nginx is not available";
    const std::string tlsSha = nginx.AddFile("tls.bin", 2 * 1024 * 1024 + 3, 17);
    CUrl tlsUrl;
    ASSERT_TRUE(tlsUrl.Parse(nginx.Url("/")));
    TSquidOptions options;
    options.connectPort = tlsUrl.Port;
    CSquid squid(options);
    ASSERT_TRUE(squid.IsRunning()) << squid.StartError();
    UseProxy(3, squid.Port(), "", "");

    TDownloadResult ok = Fetch();
    ASSERT_EQ(ok.state, DL_STATE_COMPLETED) << ok.error;
    EXPECT_EQ(FileSha256(folder.Path() + ok.name), Sha256Hex(CHttpTestServer::Entity(route)));
    ASSERT_FALSE(server.Requests().empty());
    for (const TRecordedRequest& request : server.Requests())
        EXPECT_EQ(request.target, "/p.bin");  // squid passed it on in origin form

    THttpRoute origin403;
    origin403.status = 403;
    origin403.reason = "Forbidden";
    origin403.body = "no";
    server.SetRoute("/private.bin", origin403);
    const struct {
        const char* name;
        std::string url;
        int32_t error;
    } refusals[] = {
        {"squid refuses the path", server.Url("/forbidden/p.bin"), kProxyForbidden},
        {"the server refuses, squid passes it on", server.Url("/private.bin"), kClientError},
    };
    for (const auto& c : refusals) {
        TDownloadResult r = RunDownload({c.url, folder.Path(), "", 2});
        EXPECT_EQ(r.state, DL_STATE_FAILED) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }

    const std::u16string ca = WideFromNarrow(certificates.CaFile());
    DlSetTlsOptions(1, ca.data(), static_cast<int32_t>(ca.size()));
    TDownloadResult tls = RunDownload({nginx.Url("/tls.bin"), folder.Path(), "", 4});
    ASSERT_EQ(tls.state, DL_STATE_COMPLETED) << tls.error;
    EXPECT_EQ(FileSha256(folder.Path() + tls.name), tlsSha);

    // squid logs a tunnel when it ends, and the engine keeps its connections alive: ending
    // the engine closes them.
    DlCleanup();
    const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(tlsUrl.Port);
    std::string log;
    EXPECT_TRUE(WaitFor([&] {
        log = squid.AccessLog();
        return log.find(tunnel) != std::string::npos;
    }, std::chrono::seconds(10))) << log;
    EXPECT_NE(log.find("GET " + server.Url("/p.bin")), std::string::npos) << log;
    EXPECT_EQ(log.find("CONNECT 127.0.0.1:" + std::to_string(server.Port())), std::string::npos)
        << log;
}

TEST_F(ProxyDownloadTest, ThroughSquidWithLogin) {
    if (!CSquid::Available()) GTEST_SKIP() << "squid is not installed";
    TSquidOptions options;
    options.user = "orv-proxy";
    options.password = "sq:uid p@ss";
    CSquid squid(options);
    ASSERT_TRUE(squid.IsRunning()) << squid.StartError();
    const struct {
        const char* name;
        std::string user;
        std::string password;
        int32_t state;
        int32_t error;
    } cases[] = {
        {"right login", options.user, options.password, 3, 0},
        {"wrong login", options.user, "wrong", 4, kProxyLogin},
        {"no login", "", "", 4, kProxyLogin},
    };
    for (const auto& c : cases) {
        UseProxy(3, squid.Port(), c.user, c.password);
        TDownloadResult r = Fetch();
        EXPECT_EQ(r.state, c.state) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        if (c.state == DL_STATE_COMPLETED) {
            EXPECT_EQ(FileSha256(folder.Path() + r.name),
                      Sha256Hex(CHttpTestServer::Entity(route)));
        }
        unlink((folder.Path() + r.name).c_str());
    }
}

TEST_F(ProxyDownloadTest, UnknownProxyTypeFailsInsteadOfGoingDirect) {
    UseProxy(7, 1080, "", "");
    TDownloadResult r = Fetch();
    EXPECT_EQ(r.state, DL_STATE_FAILED);
    EXPECT_NE(r.error, 0);
}

// What goes wrong on the way to the proxy is named as the proxy's, through the interface a
// user reads: the task's code and its text. The proxy's name is looked up through the
// resolver's seam (".invalid" names never exist), its port is closed, or it accepts and
// never answers (the stall timeout is short). The server's own name is never looked up.
struct TProxyReachCase {
    const char* name;
    int type;            // 1 SOCKS4, 2 SOCKS5, 3 HTTP
    const char* scheme;  // of the download: "http" goes to an HTTP proxy in absolute form
    const char* host;    // of the proxy; "" for 127.0.0.1
    enum { Closed, Silent, Named } port;
    int32_t error;
};
void PrintTo(const TProxyReachCase& c, std::ostream* os) { *os << c.name; }

class ProxyReachTest : public CEngineFixture,
                       public testing::WithParamInterface<TProxyReachCase> {
protected:
    ProxyReachTest() : CEngineFixture(1) {}
    void TearDown() override {
        EngineResolver().SetLookupFunction({});
        CEngineFixture::TearDown();
    }
};

TEST_P(ProxyReachTest, TheFailureNamesTheProxy) {
    const TProxyReachCase& c = GetParam();
    EngineResolver().SetLookupFunction([](const std::string& host, TAddressList& out) {
        if (host == "later.invalid") return kTryAgain;
        if (host.ends_with(".invalid") || host.ends_with(".test")) return kHostNotFound;
        return CResolver::SystemLookup(host, out);
    });
    GlobalSettings().SetStallTimeout(300);
    CSilentServer silent;
    uint16_t port = 3128;
    if (c.port == TProxyReachCase::Closed) port = ClosedPort();
    if (c.port == TProxyReachCase::Silent) port = silent.Port();
    const std::u16string host = WideFromNarrow(*c.host != 0 ? c.host : "127.0.0.1");
    DlSetProxy(c.type, host.data(), static_cast<int32_t>(host.size()), port);
    const std::string url = std::string(c.scheme) + "://server.test/p.bin";
    const TDownloadResult r = RunDownload({url, folder.Path(), "p.bin", 2}, 20000);
    EXPECT_EQ(r.state, DL_STATE_FAILED);
    EXPECT_EQ(r.error, c.error);
    char16_t buffer[256];
    const std::string text =
        NarrowFromWide(std::u16string(buffer, DlGetErrorText(r.error, buffer, 255)));
    EXPECT_NE(text.find("proxy"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyReachTest,
    testing::Values(
        TProxyReachCase{"HttpNameNotFound", 3, "http", "proxy.invalid", TProxyReachCase::Named,
                        DL_ERR_PROXY_HOST_NOT_FOUND},
        TProxyReachCase{"ConnectNameNotFound", 3, "https", "proxy.invalid",
                        TProxyReachCase::Named, DL_ERR_PROXY_HOST_NOT_FOUND},
        TProxyReachCase{"Socks5NameNotFound", 2, "http", "proxy.invalid", TProxyReachCase::Named,
                        DL_ERR_PROXY_HOST_NOT_FOUND},
        TProxyReachCase{"Socks4NameNotFound", 1, "http", "proxy.invalid", TProxyReachCase::Named,
                        DL_ERR_PROXY_HOST_NOT_FOUND},
        TProxyReachCase{"HttpLookupFailsForNow", 3, "http", "later.invalid",
                        TProxyReachCase::Named, DL_ERR_PROXY_LOOKUP_FAILED},
        TProxyReachCase{"HttpClosedPort", 3, "http", "", TProxyReachCase::Closed,
                        DL_ERR_PROXY_REFUSED},
        TProxyReachCase{"ConnectClosedPort", 3, "https", "", TProxyReachCase::Closed,
                        DL_ERR_PROXY_REFUSED},
        TProxyReachCase{"Socks5ClosedPort", 2, "https", "", TProxyReachCase::Closed,
                        DL_ERR_PROXY_REFUSED},
        TProxyReachCase{"Socks4ClosedPort", 1, "http", "", TProxyReachCase::Closed,
                        DL_ERR_PROXY_REFUSED},
        TProxyReachCase{"ConnectSilent", 3, "https", "", TProxyReachCase::Silent,
                        DL_ERR_PROXY_TIMED_OUT},
        TProxyReachCase{"Socks5Silent", 2, "http", "", TProxyReachCase::Silent,
                        DL_ERR_PROXY_TIMED_OUT}),
    [](const testing::TestParamInfo<TProxyReachCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orv
