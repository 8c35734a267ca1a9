// Downloads through real proxies on loopback: dante for SOCKS4 and SOCKS5 (without login and
// with user name and password), tinyproxy for HTTP CONNECT with Basic authorisation. Each
// chain is a socket stream to the proxy, the connector, and the engine's HTTP client asking a
// test server on 127.0.0.1 (or on ::1, named by the URL's "[::1]") for a file; wrong logins
// must fail with the connector's code.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>

#include "io/ProxyConnector.h"
#include "support/HttpClientRun.h"
#include "support/HttpTestServer.h"
#include "support/ProxyPeers.h"
#include "support/ProxyRun.h"
#include "support/TestData.h"

namespace orv {
namespace {

using test::CDante;
using test::CTinyproxy;

// The login the CTinyproxy peer is started with in SetUp and the one the HttpConnect cases send;
// the rows that send "wrong" or no login at all expect kErrHttpProxyLogin instead of the file.
constexpr char kTinyUser[] = "orvuser";
constexpr char kTinyPassword[] = "tiny-pass-42";

// Selects the peer SetUp starts: CDante taking no login, CDante asking for user name and password
// (which also needs EnsureProxyTestAccount to succeed), or CTinyproxy.
enum TPeer { DanteNoAuth, DanteUsername, Tinyproxy };

// One row of the table; type is the connector number the row's name spells out (1 SOCKS4, 2
// SOCKS5, 3 HTTP CONNECT) and is handed with user and password to test::ProxyFactory.
struct TPeerCase {
    const char* name;
    TPeer peer;
    int type;
    const char* host;  // how the target is named: "127.0.0.1", "localhost" or "[::1]"
    std::string user;
    std::string password;
    int32_t code;  // 0: the file arrives whole
};

// Lets gtest print a case by its name instead of as the raw bytes of the struct.
void PrintTo(const TPeerCase& c, std::ostream* out) { *out << c.name; }

// The DanteUsername rows log in with the shared test account constants.
// Socks5NoAuthIgnoresCredentials and Socks4WithUserId send a login to the NoAuth peer and still
// expect the whole file.
std::vector<TPeerCase> Cases() {
    const std::string user = test::kProxyTestUser;
    const std::string password = test::kProxyTestPassword;
    return {
        {"Socks4Dotted", DanteNoAuth, 1, "127.0.0.1", "", "", 0},
        {"Socks4WithUserId", DanteNoAuth, 1, "127.0.0.1", "someone", "", 0},
        {"Socks5NoAuthDotted", DanteNoAuth, 2, "127.0.0.1", "", "", 0},
        {"Socks5NoAuthNamedTarget", DanteNoAuth, 2, "localhost", "", "", 0},
        {"Socks5NoAuthIgnoresCredentials", DanteNoAuth, 2, "127.0.0.1", "x", "y", 0},
        {"Socks5Login", DanteUsername, 2, "127.0.0.1", user, password, 0},
        {"Socks5LoginNamedTarget", DanteUsername, 2, "localhost", user, password, 0},
        {"Socks5WrongPassword", DanteUsername, 2, "127.0.0.1", user, "wrong",
         kErrSocks5AuthRejected},
        {"Socks5NoLogin", DanteUsername, 2, "127.0.0.1", "", "", kErrSocks5AuthRejected},
        {"HttpConnectLogin", Tinyproxy, 3, "127.0.0.1", kTinyUser, kTinyPassword, 0},
        {"HttpConnectNamedTarget", Tinyproxy, 3, "localhost", kTinyUser, kTinyPassword, 0},
        {"HttpConnectWrongPassword", Tinyproxy, 3, "127.0.0.1", kTinyUser, "wrong",
         kErrHttpProxyLogin},
        {"HttpConnectNoLogin", Tinyproxy, 3, "127.0.0.1", "", "", kErrHttpProxyLogin},
        {"Socks5Ipv6Target", DanteNoAuth, 2, "[::1]", "", "", 0},
        {"Socks5LoginIpv6Target", DanteUsername, 2, "[::1]", user, password, 0},
        {"HttpConnectIpv6Target", Tinyproxy, 3, "[::1]", kTinyUser, kTinyPassword, 0},
    };
}

// Both test servers are members, so every case constructs an IPv4 and an IPv6 server even though
// it asks only one of them.
class ProxyPeers : public testing::TestWithParam<TPeerCase> {
protected:
    // Missing proxy programs, a missing test account for the login rows and a missing IPv6
    // loopback for "[::1]" rows all skip rather than fail; the loop starts only after every skip
    // check.
    void SetUp() override {
        const TPeerCase& c = GetParam();
        if (c.peer == Tinyproxy) {
            if (!CTinyproxy::Available()) GTEST_SKIP() << "tinyproxy is not installed";
            proxy = std::make_unique<CTinyproxy>(kTinyUser, kTinyPassword);
        } else {
            if (!CDante::Available()) GTEST_SKIP() << "dante (danted) is not installed";
            std::string why;
            if (c.peer == DanteUsername && !test::EnsureProxyTestAccount(why))
                GTEST_SKIP() << why;
            proxy = std::make_unique<CDante>(c.peer == DanteUsername ? CDante::Username
                                                                     : CDante::NoAuth);
        }
        // A proxy that was found but did not come up is a failure, not a skip; StartError carries
        // its reason.
        ASSERT_TRUE(proxy->IsRunning()) << proxy->StartError();
        ASSERT_TRUE(server.IsListening());
        // Only hosts in brackets use server6, so only they depend on IPv6 loopback being present.
        if (c.host[0] == '[' && !server6.IsListening()) GTEST_SKIP() << "no IPv6 loopback here";
        ASSERT_TRUE(loop.Start());
    }
    void TearDown() override { loop.Stop(); }

    test::CHttpTestServer server;
    test::CHttpTestServer server6{AF_INET6};
    std::unique_ptr<test::CProxyPeer> proxy;
    CEventLoop loop;
};

TEST_P(ProxyPeers, DownloadsThroughTheProxyOrFailsWithItsCode) {
    const TPeerCase& c = GetParam();
    // The local reference hides the member, so everything below talks to the server chosen for
    // this host form.
    test::CHttpTestServer& server = c.host[0] == '[' ? server6 : this->server;
    test::THttpRoute route;
    // 3 << 20 is 3,145,728 bytes; size and seed define the body, and Entity(route) rebuilds it for
    // the hash, so the client need not keep the body.
    route.size = 3 << 20;
    route.seed = 11;
    server.SetRoute("/file.bin", route);
    // The host goes in as written, so an IPv6 target keeps its brackets, which keep its colons
    // apart from the port's.
    const std::string url =
        "http://" + std::string(c.host) + ":" + std::to_string(server.Port()) + "/file.bin";
    // ProxyFactory makes the client reach the server through the proxy on proxy->Port(), using the
    // row's connector type and login.
    const test::THttpRunResult result =
        test::RunHttpClient(loop, test::MakeRequest(url), 0,
                            test::ProxyFactory(c.type, proxy->Port(), c.user, c.password),
                            {.keepBody = false});
    // Every row must finish one way or the other; the proxy's own output is attached to help read
    // a hang or an unexpected result.
    ASSERT_TRUE(result.finished) << proxy->Output();
    // A rejected login must stop before any tunnel exists, so the target server records no
    // connection at all.
    if (c.code != 0) {
        EXPECT_TRUE(result.failed);
        EXPECT_EQ(result.error, c.code) << proxy->Output();
        EXPECT_EQ(server.Connections(), 0);
        return;
    }
    // A clean end, the full size and a matching hash together show the body came through whole,
    // and one server connection shows a single tunnel carried it.
    EXPECT_FALSE(result.failed) << "code " << result.error << "\n" << proxy->Output();
    EXPECT_TRUE(result.cleanEnd);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.bodySize, route.size);
    EXPECT_EQ(result.sha256, test::Sha256Hex(test::CHttpTestServer::Entity(route)));
    EXPECT_EQ(server.Connections(), 1);
}

// Names each instance after its row, so filters and reports use the names in the table.
INSTANTIATE_TEST_SUITE_P(Real, ProxyPeers, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv
