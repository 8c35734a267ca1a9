// SOCKS5 handshakes against a scripted stand-in proxy on loopback: method choice, user name
// and password, every reply field that decides the outcome, every address type of the
// connect reply and of the request, replies in pieces, a proxy that hangs up at each step,
// and limits of the request fields.
#include <gtest/gtest.h>

#include "io/ProxyConnector.h"
#include "support/ProxyCases.h"
#include "support/ProxyTestServer.h"

namespace orv {
namespace {

using test::Bytes;
using test::TExchange;
using test::TProxyCase;

// Every case starts with this greeting, whether it goes on to log in or not; the proxy's choice,
// kChooseNone or kChoosePassword, decides whether a Login exchange follows.
const std::string kGreeting = Bytes({5, 2, 0, 2});
const std::string kChooseNone = Bytes({5, 0});
const std::string kChoosePassword = Bytes({5, 2});
// The answer to a Login request that lets the handshake go on; the same message with 1 as its
// second byte is the refusal that LoginRejected and EmptyLoginRejected expect.
const std::string kLoginOk = Bytes({1, 0});
// Connect request for the dotted target 10.1.2.3:8080.
const std::string kConnectDotted = Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0x1f, 0x90});

// Only the second byte changes; the table expects 0 to connect and 1, 4 and 5 to end in
// kErrSocks5ConnectRefused.
std::string ConnectReply(int code) { return Bytes({5, code, 0, 1, 10, 0, 0, 1, 0x30, 0x39}); }
const std::string kConnected = ConnectReply(0);

// The host goes after a single length byte, and the port follows as high byte then low byte: port
// 443 gives the bytes 1 and 187.
std::string ConnectNamed(const std::string& host, uint16_t port) {
    return Bytes({5, 1, 0, 3, static_cast<int>(host.size())}) + host +
           Bytes({port >> 8, port & 0xff});
}

// Each field gets its own length byte, so an empty user and password make the three bytes 1, 0, 0.
std::string Login(const std::string& user, const std::string& password) {
    return Bytes({1, static_cast<int>(user.size())}) + user +
           Bytes({static_cast<int>(password.size())}) + password;
}

// Cases start from the dotted target and the bob credentials; the callers below change host, port
// or credentials after the call when a case needs other ones.
TProxyCase Case(std::string name, std::vector<TExchange> exchanges, int32_t code) {
    TProxyCase c;
    c.name = std::move(name);
    c.host = "10.1.2.3";
    c.port = 8080;
    c.user = "bob";
    c.password = "s3cret";
    c.exchanges = std::move(exchanges);
    c.code = code;
    return c;
}

// Greeting answered with "no authentication", then the connect request and reply.
TProxyCase NoAuth(std::string name, std::string reply, int32_t code) {
    return Case(std::move(name), {{kGreeting, kChooseNone}, {kConnectDotted, std::move(reply)}},
                code);
}

// Used only where the scripted reply is cut short, so the connector sees the connection end
// partway through a read.
TProxyCase Closing(TProxyCase c) {
    c.proxyCloses = true;
    return c;
}

// Used to show that a reply arriving in pieces ends the same way as a whole one.
TProxyCase Dripping(TProxyCase c) {
    c.drip = true;
    return c;
}

std::vector<TProxyCase> Cases() {
    const std::string name20 = "mirror-20.example.nt";  // 20 bytes
    const std::string name255(255, 'n');
    // The only case that takes the password path and then connects to a named target, so both
    // parts run in one handshake.
    TProxyCase named = Case("PasswordThenNamedTarget",
                            {{kGreeting, kChoosePassword},
                             {Login("bob", "s3cret"), kLoginOk},
                             {ConnectNamed("files.example.org", 443), kConnected}},
                            0);
    named.host = "files.example.org";
    named.port = 443;
    TProxyCase emptyLogin = Case("EmptyLoginRejected",
                                 {{kGreeting, kChoosePassword}, {Bytes({1, 0, 0}), Bytes({1, 1})}},
                                 kErrSocks5AuthRejected);
    emptyLogin.user.clear();
    emptyLogin.password.clear();
    // The 300-byte fields are expected on the wire as 255 bytes each, the most a length byte can
    // hold.
    TProxyCase longLogin = Case("LoginFieldsCutTo255",
                                {{kGreeting, kChoosePassword},
                                 {Login(std::string(255, 'u'), std::string(255, 'p')), kLoginOk},
                                 {kConnectDotted, kConnected}},
                                0);
    longLogin.user = std::string(300, 'u');
    longLogin.password = std::string(300, 'p');
    TProxyCase longestName = Case("NameOf255Bytes",
                                  {{kGreeting, kChooseNone},
                                   {ConnectNamed(name255, 80), kConnected}},
                                  0);
    longestName.host = name255;
    longestName.port = 80;
    // A 256-byte name cannot be written after a one-byte length, so only the greeting is exchanged
    // and the connector fails when it goes to send the connect request.
    TProxyCase tooLongName = Case("NameOf256BytesRefused", {{kGreeting, kChooseNone}},
                                  kErrSocks5ConnectSend);
    tooLongName.host = std::string(256, 'n');
    // An IPv6 target goes as its 16 bytes (type 4), whether or not it came in brackets.
    const std::string connectIpv6 =
        Bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0x1f, 0x90});
    // The bracketed copy expects the same request bytes, so the brackets must be removed before
    // the address is parsed.
    TProxyCase ipv6 = Case("Ipv6Target", {{kGreeting, kChooseNone}, {connectIpv6, kConnected}}, 0);
    ipv6.host = "2001:db8::7";
    TProxyCase bracketed = ipv6;
    bracketed.name = "BracketedIpv6Target";
    bracketed.host = "[2001:db8::7]";
    // The reply is 5 + 20 + 2 = 27 bytes long, and its length can only be known from the length
    // byte; cutting it to 12 bytes stops the reply 7 bytes into the name.
    const std::string nameReply = Bytes({5, 0, 0, 3, 20}) + name20 + Bytes({0, 80});
    const std::string ipv6Reply = Bytes({5, 0, 0, 4}) + std::string(16, '\1') + Bytes({0, 80});

    // Each Closing case stops at a different read, and each expects the error code for that step.
    return {
        NoAuth("NoAuthSkipsCredentials", kConnected, 0),
        NoAuth("ReplyWithNameAddress", nameReply, 0),
        NoAuth("ReplyWithIpv6Address", ipv6Reply, 0),
        NoAuth("ReplyWithUnknownAddressType", Bytes({5, 0, 0, 5, 0, 0, 0, 0, 0, 0}),
               kErrSocks5AddressType),
        NoAuth("ConnectRefused", ConnectReply(5), kErrSocks5ConnectRefused),
        NoAuth("GeneralFailure", ConnectReply(1), kErrSocks5ConnectRefused),
        Dripping(NoAuth("NameReplyByteByByte", nameReply, 0)),
        Dripping(NoAuth("RefusalByteByByte", ConnectReply(4), kErrSocks5ConnectRefused)),
        named,
        Dripping(Case("PasswordPathByteByByte",
                      {{kGreeting, kChoosePassword},
                       {Login("bob", "s3cret"), kLoginOk},
                       {kConnectDotted, kConnected}},
                      0)),
        Case("LoginRejected",
             {{kGreeting, kChoosePassword}, {Login("bob", "s3cret"), Bytes({1, 1})}},
             kErrSocks5AuthRejected),
        emptyLogin,
        longLogin,
        longestName,
        tooLongName,
        ipv6,
        bracketed,
        Case("NoAcceptableMethod", {{kGreeting, Bytes({5, 0xff})}}, kErrSocks5NoMethod),
        Case("GssapiChosen", {{kGreeting, Bytes({5, 1})}}, kErrSocks5NoMethod),
        Closing(Case("ClosesBeforeMethod", {{kGreeting, ""}}, kErrSocks5MethodRead)),
        Closing(Case("ClosesMidMethod", {{kGreeting, Bytes({5})}}, kErrSocks5MethodRead)),
        Closing(Case("ClosesMidLoginReply",
                     {{kGreeting, kChoosePassword}, {Login("bob", "s3cret"), Bytes({1})}},
                     kErrSocks5AuthRead)),
        Closing(NoAuth("ClosesMidConnectReplyHead", kConnected.substr(0, 3),
                       kErrSocks5ConnectRead)),
        Closing(NoAuth("ClosesMidConnectReplyAddress", nameReply.substr(0, 12),
                       kErrSocks5ConnectRead)),
    };
}

// Each parameter gets a fresh fixture, so every case has its own loop, started before the case and
// stopped after it.
class Socks5Handshake : public testing::TestWithParam<TProxyCase> {
protected:
    void SetUp() override { ASSERT_TRUE(loop.Start()); }
    void TearDown() override { loop.Stop(); }
    CEventLoop loop;
};

TEST_P(Socks5Handshake, SendsExactBytesAndEndsAsExpected) {
    // The same runner as the SOCKS4 suite, which passes 1 where this suite passes 2.
    test::RunProxyCase(loop, 2, GetParam());
}

// The case names become the test names, so each one must be unique and made only of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, Socks5Handshake, testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orv
