// Whole downloads from a host name that resolves to both ::1 and 127.0.0.1 while the server
// listens on one of them only: the download completes whichever listens and in whichever
// order the addresses come, with no retry allowed (a refused address is not a failure of the
// connection), and the name is looked up once for all of the download's connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "api/EngineInstances.h"
#include "core/GlobalSettings.h"
#include "io/Resolver.h"
#include "support/EngineFixture.h"
#include "support/HttpTestServer.h"
#include "support/TestData.h"

namespace orv {
namespace {

using namespace test;

TResolvedAddress Address(const char* text) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, text, &v6) == 1) return TResolvedAddress::FromIpv6(v6.s6_addr);
    return {TResolvedAddress::Ipv4, inet_addr(text)};
}

struct TFallbackCase {
    const char* name;
    std::vector<const char*> addresses;  // what "both.test" resolves to, in order
    int listening;                       // AF_INET6: ::1 only, AF_INET: 127.0.0.1 only
    int connections;
};

void PrintTo(const TFallbackCase& c, std::ostream* out) { *out << c.name; }

class AddressFallback : public CEngineFixture, public testing::WithParamInterface<TFallbackCase> {
protected:
    AddressFallback() : CEngineFixture(0) {}  // no retries: any counted failure fails it
    void TearDown() override {
        EngineResolver().SetLookupFunction({});
        CEngineFixture::TearDown();
    }
};

class AddressFallbackSilent : public AddressFallback {};

TEST_P(AddressFallback, CompletesFromWhicheverAddressListens) {
    const TFallbackCase& c = GetParam();
    // A port free on both families: taken on one, checked free on the other.
    auto server = std::make_unique<CHttpTestServer>(c.listening);
    if (c.listening == AF_INET6 && !server->IsListening()) GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_TRUE(server->IsListening());
    const int other = c.listening == AF_INET6 ? AF_INET : AF_INET6;
    if (!CHttpTestServer(other, server->Port()).IsListening())
        GTEST_SKIP() << "port " << server->Port() << " is taken on the other family";

    THttpRoute route;
    route.size = (2 << 20) + 3;
    route.seed = 29;
    server->SetRoute("/file.bin", route);
    std::atomic<int> lookups{0};
    const std::vector<const char*> addresses = c.addresses;
    EngineResolver().SetLookupFunction(
        [&lookups, addresses](const std::string& host, TAddressList& out) {
            if (host != "both.test") return kHostNotFound;
            ++lookups;
            for (const char* a : addresses) out.push_back(Address(a));
            return 0;
        });

    const std::string url = "http://both.test:" + std::to_string(server->Port()) + "/file.bin";
    const TDownloadResult r = RunDownload({url, folder.Path(), "file.bin", c.connections}, 30000);
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << "error " << r.error;
    EXPECT_EQ(FileSha256(folder.Path() + "file.bin"),
              Sha256Hex(CHttpTestServer::Entity(route)));
    EXPECT_EQ(lookups.load(), 1);
    EXPECT_GE(server->Connections(), 1);  // more than the count when ranges move on
}

// A listener on ::1 at port that accepts connections (into its backlog) and never answers.
class CSilentIpv6Listener {
public:
    explicit CSilentIpv6Listener(uint16_t port) {
        m_fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        addr.sin6_port = htons(port);
        m_listening = bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                      listen(m_fd, 16) == 0;
    }
    ~CSilentIpv6Listener() { close(m_fd); }
    bool IsListening() const { return m_listening; }

private:
    int m_fd = -1;
    bool m_listening = false;
};

// ::1 comes first, accepts and stays silent; 127.0.0.1 serves the file. The head timeout on
// ::1 moves the connection to 127.0.0.1 within the same attempt (no retry is allowed), and
// the connections after it go there first.
TEST_F(AddressFallbackSilent, ASilentFirstAddressGivesWayToTheNext) {
    CHttpTestServer server(AF_INET);
    ASSERT_TRUE(server.IsListening());
    CSilentIpv6Listener silent(server.Port());
    if (!silent.IsListening()) GTEST_SKIP() << "no IPv6 loopback, or the port is taken on it";
    THttpRoute route;
    route.size = (1 << 20) + 5;
    route.seed = 31;
    server.SetRoute("/file.bin", route);
    EngineResolver().SetLookupFunction([](const std::string& host, TAddressList& out) {
        if (host != "both.test") return kHostNotFound;
        out = {Address("::1"), Address("127.0.0.1")};
        return 0;
    });
    GlobalSettings().SetStallTimeout(300);

    const std::string url = "http://both.test:" + std::to_string(server.Port()) + "/file.bin";
    const TDownloadResult r = RunDownload({url, folder.Path(), "file.bin", 4}, 20000);
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << "error " << r.error;
    EXPECT_EQ(FileSha256(folder.Path() + "file.bin"),
              Sha256Hex(CHttpTestServer::Entity(route)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddressFallback,
    testing::Values(TFallbackCase{"V6FirstServerOnV6", {"::1", "127.0.0.1"}, AF_INET6, 1},
                    TFallbackCase{"V6FirstRefusedServerOnV4", {"::1", "127.0.0.1"}, AF_INET, 1},
                    TFallbackCase{"V4FirstRefusedServerOnV6", {"127.0.0.1", "::1"}, AF_INET6, 1},
                    TFallbackCase{"V4FirstServerOnV4", {"127.0.0.1", "::1"}, AF_INET, 1},
                    TFallbackCase{"FourConnectionsV6Refused", {"::1", "127.0.0.1"}, AF_INET, 4},
                    TFallbackCase{"FourConnectionsV4Refused", {"127.0.0.1", "::1"}, AF_INET6, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv
