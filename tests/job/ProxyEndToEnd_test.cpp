// Whole downloads through real proxies, set the way the application sets them.
#include <gtest/gtest.h>

#include "core/Strings.h"
#include "orvanth.h"
#include "support/Downloads.h"
#include "support/EngineFixture.h"
#include "support/HttpTestServer.h"
#include "support/ProxyPeers.h"
#include "support/TestData.h"

namespace orv {
namespace {

using namespace test;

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
        ASSERT_EQ(r.state, 3) << "type " << type << " error " << r.error;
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
    ASSERT_EQ(ok.state, 3) << ok.error;
    UseProxy(2, dante.Port(), kProxyTestUser, "wrong");
    TDownloadResult refused = Fetch();
    EXPECT_EQ(refused.state, 4);
    EXPECT_EQ(refused.error, 10005020);
}

TEST_F(ProxyDownloadTest, ThroughHttpConnectWithBasicLogin) {
    if (!CTinyproxy::Available()) GTEST_SKIP() << "tinyproxy is not installed";
    CTinyproxy tinyproxy("orvuser", "tiny-pass-42");
    ASSERT_TRUE(tinyproxy.IsRunning()) << tinyproxy.StartError();
    UseProxy(3, tinyproxy.Port(), "orvuser", "tiny-pass-42");
    TDownloadResult ok = Fetch();
    ASSERT_EQ(ok.state, 3) << ok.error;
    EXPECT_EQ(FileSha256(folder.Path() + ok.name), Sha256Hex(CHttpTestServer::Entity(route)));
    UseProxy(3, tinyproxy.Port(), "orvuser", "nope");
    TDownloadResult refused = Fetch();
    EXPECT_EQ(refused.state, 4);
    EXPECT_EQ(refused.error, 10005006);
}

TEST_F(ProxyDownloadTest, UnknownProxyTypeFailsInsteadOfGoingDirect) {
    UseProxy(7, 1080, "", "");
    TDownloadResult r = Fetch();
    EXPECT_EQ(r.state, 4);
    EXPECT_NE(r.error, 0);
}

}  // namespace
}  // namespace orv
