// SOCKS4 and SOCKS4A handshakes against a scripted stand-in proxy on loopback: the exact
// request bytes, every reply code, replies in pieces, a proxy that hangs up, and requests too
// large for the connector's buffer.
#include <gtest/gtest.h>

#include "io/ProxyConnector.h"
#include "support/ProxyCases.h"
#include "support/ProxyTestServer.h"

namespace orv {
namespace {

using test::Bytes;
using test::TProxyCase;

const std::string kGranted = Bytes({0, 90, 0, 0, 0, 0, 0, 0});

std::string Reply(int code) { return Bytes({0, code, 0x1f, 0x90, 10, 0, 0, 1}); }

// Request for a dotted target 10.1.2.3:8080.
std::string DottedRequest(const std::string& user) {
    return Bytes({4, 1, 0x1f, 0x90, 10, 1, 2, 3}) + user + Bytes({0});
}

// SOCKS4A request for a named target on port 80.
std::string NamedRequest(const std::string& user, const std::string& host) {
    return Bytes({4, 1, 0, 80, 0, 0, 0, 1}) + user + Bytes({0}) + host + Bytes({0});
}

TProxyCase Dotted(std::string name, std::string reply, int32_t code) {
    TProxyCase c;
    c.name = std::move(name);
    c.host = "10.1.2.3";
    c.port = 8080;
    c.user = "bob";
    c.exchanges = {{DottedRequest("bob"), std::move(reply)}};
    c.code = code;
    return c;
}

std::vector<TProxyCase> Cases() {
    std::vector<TProxyCase> cases = {
        Dotted("Granted", Reply(90), 0),
        Dotted("FirstByteIgnored", Bytes({0xff, 90, 1, 2, 3, 4, 5, 6}), 0),
        Dotted("Rejected91", Reply(91), kErrSocks4Rejected),
        Dotted("NoIdent92", Reply(92), kErrSocks4NoIdent),
        Dotted("IdentMismatch93", Reply(93), kErrSocks4IdentMismatch),
        Dotted("UnknownZero", Reply(0), kErrSocks4Unknown),
        Dotted("UnknownSocks5Style", Bytes({5, 0, 0, 1, 0, 0, 0, 0}), kErrSocks4Unknown),
    };
    TProxyCase named;
    named.name = "NamedTargetUsesSocks4a";
    named.host = "downloads.example.net";
    named.exchanges = {{NamedRequest("", "downloads.example.net"), kGranted}};
    cases.push_back(named);

    TProxyCase drip = Dotted("ReplyByteByByte", Reply(90), 0);
    drip.drip = true;
    cases.push_back(drip);

    TProxyCase dripRefused = Dotted("RefusalByteByByte", Reply(91), kErrSocks4Rejected);
    dripRefused.drip = true;
    cases.push_back(dripRefused);

    TProxyCase shortReply = Dotted("ProxyClosesMidReply", kGranted.substr(0, 3),
                                   kErrSocks4Read);
    shortReply.proxyCloses = true;
    cases.push_back(shortReply);

    TProxyCase noReply = Dotted("ProxyClosesWithoutReply", "", kErrSocks4Read);
    noReply.proxyCloses = true;
    cases.push_back(noReply);

    // 10 fixed bytes + user id + host name = 1024 fills the send buffer exactly.
    TProxyCase full;
    full.name = "RequestFillingTheBuffer";
    full.user = std::string(14, 'u');
    full.host = std::string(1000, 'h');
    full.exchanges = {{NamedRequest(full.user, full.host), kGranted}};
    cases.push_back(full);

    TProxyCase over;
    over.name = "RequestOneByteTooLong";
    over.user = std::string(14, 'u');
    over.host = std::string(1001, 'h');
    over.code = kErrSocks4Send;
    cases.push_back(over);

    TProxyCase longUser = Dotted("UserIdTooLong", "", kErrSocks4Send);
    longUser.user = std::string(1100, 'u');
    longUser.exchanges.clear();
    cases.push_back(longUser);

    // A 0 byte would end the user id early and make the rest read as a host name.
    TProxyCase zeroUser = Dotted("UserIdWithZeroByte", "", kErrSocks4Send);
    zeroUser.user = std::string("bob\0evil.example", 16);
    zeroUser.exchanges.clear();
    cases.push_back(zeroUser);
    return cases;
}

class Socks4Handshake : public testing::TestWithParam<TProxyCase> {
protected:
    void SetUp() override { ASSERT_TRUE(loop.Start()); }
    void TearDown() override { loop.Stop(); }
    CEventLoop loop;
};

TEST_P(Socks4Handshake, SendsExactBytesAndEndsAsExpected) {
    test::RunProxyCase(loop, 1, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, Socks4Handshake, testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orv
