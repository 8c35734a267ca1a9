// HTTP CONNECT handshakes against a scripted stand-in proxy on loopback: the exact request
// with and without proxy credentials, refusals, heads that do not parse, heads in pieces, a
// proxy that hangs up, and requests or heads too large for the connector's buffers.
#include <gtest/gtest.h>

#include "io/HttpConnectConnector.h"
#include "support/ProxyCases.h"

namespace orv {
namespace {

using test::TProxyCase;

// The success reply, a status line and blank line with no fields, used by every case that should
// connect.
const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

// Builds the exact bytes the connector must send. The authority appears in both the request line
// and Host, followed by an optional Basic authorization, three fixed fields and a blank line. The
// authorization arrives already encoded, so the expected bytes do not depend on the encoder under
// test.
std::string Request(const std::string& authority, const std::string& authorization = "") {
    std::string text = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!authorization.empty()) text += "Proxy-Authorization: Basic " + authorization + "\r\n";
    return text + "Accept: */*\r\nProxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n";
}

// A case with one exchange: the proxy expects the request for files.example.org:443 and answers
// with reply. code is the expected outcome, where 0 means the tunnel opened.
TProxyCase Case(std::string name, std::string reply, int32_t code) {
    TProxyCase c;
    c.name = std::move(name);
    c.host = "files.example.org";
    c.port = 443;
    c.exchanges = {{Request("files.example.org:443"), std::move(reply)}};
    c.code = code;
    return c;
}

// Rewrites the expected request for the case's own host and port. The credential value is given
// literally rather than computed.
TProxyCase WithLogin(TProxyCase c, std::string user, std::string password,
                     const std::string& base64) {
    c.user = std::move(user);
    c.password = std::move(password);
    c.exchanges[0].expect = Request(c.host + ":" + std::to_string(c.port), base64);
    return c;
}

// With no exchanges the proxy expects no bytes at all. The connector must refuse the target before
// sending anything, and report kErrHttpProxySend.
TProxyCase Refused(std::string name, std::string host) {
    TProxyCase c = Case(std::move(name), "", kErrHttpProxySend);
    c.host = std::move(host);
    c.exchanges.clear();
    return c;
}

std::vector<TProxyCase> Cases() {
    TProxyCase dotted = Case("DottedTarget", kEstablished, 0);
    dotted.host = "10.1.2.3";
    dotted.port = 8080;
    // A dotted numeric host goes into the request as it is.
    dotted.exchanges[0].expect = Request("10.1.2.3:8080");
    // An IPv6 target is written in brackets in the request line and in Host.
    TProxyCase ipv6 = Case("Ipv6Target", kEstablished, 0);
    ipv6.host = "2001:db8::7";
    ipv6.port = 8080;
    ipv6.exchanges[0].expect = Request("[2001:db8::7]:8080");
    TProxyCase bracketed = ipv6;
    bracketed.name = "BracketedIpv6Target";
    // A host that already carries brackets must not be bracketed a second time.
    bracketed.host = "[::1]";
    bracketed.exchanges[0].expect = Request("[::1]:8080");
    TProxyCase drip = Case("HeadByteByByte", kEstablished, 0);
    // drip is set, so the same head must be assembled correctly across many small reads.
    drip.drip = true;
    // An announced body is refused even when the head arrives in pieces.
    TProxyCase dripBody = Case("AnnouncedBodyByteByByte",
                               "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
                               kErrHttpProxyBody);
    dripBody.drip = true;
    TProxyCase closes = Case("ProxyClosesMidHead", "HTTP/1.1 200 OK\r\n", kErrHttpProxyRead);
    // proxyCloses is set: the proxy hangs up after its partial reply, which counts as a read
    // error. silent does the same with no reply at all.
    closes.proxyCloses = true;
    TProxyCase silent = Case("ProxyClosesWithoutAnswer", "", kErrHttpProxyRead);
    silent.proxyCloses = true;
    // A single field over 1100 bytes long. The connector gives up with a read error instead of
    // waiting for the rest of the head.
    const std::string longField = "X-Padding: " + std::string(1100, 'x') + "\r\n";
    TProxyCase longHead =
        Case("HeadLongerThanBuffer", "HTTP/1.1 200 OK\r\n" + longField + "\r\n",
             kErrHttpProxyRead);
    longHead.proxyCloses = true;  // the rest of the head is never read

    return {
        ipv6,
        bracketed,
        Case("Established", kEstablished, 0),
        Case("StatusLineAndEmptyLineOnly", "HTTP/1.1 200 OK\r\n\r\n", 0),
        Case("BareLineFeeds", "HTTP/1.0 200 OK\nProxy-agent: test\n\n", 0),
        Case("AnyTwoHundredStatus", "HTTP/1.1 204 No Content\r\n\r\n", 0),
        Case("FieldsAreIgnored", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nVia: x\r\n\r\n", 0),
        Case("LowerCaseZeroLength", "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n", 0),
        // A 2xx that announces a body: refused, its bytes are never read nor passed on.
        Case("AnnouncedBody", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
             kErrHttpProxyBody),
        Case("AnnouncedBodyLowerCase", "HTTP/1.1 200 OK\r\ncontent-length: 12\r\n\r\n",
             kErrHttpProxyBody),
        Case("ChunkedBody",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
             kErrHttpProxyBody),
        Case("AnyTransferEncoding", "HTTP/1.0 200 OK\r\ntransfer-encoding: identity\r\n\r\n",
             kErrHttpProxyBody),
        dotted,
        drip,
        dripBody,
        WithLogin(Case("BasicLogin", kEstablished, 0), "bob", "s3cret", "Ym9iOnMzY3JldA=="),
        WithLogin(Case("UserOnly", kEstablished, 0), "bob", "", "Ym9iOg=="),
        WithLogin(Case("PasswordOnly", kEstablished, 0), "", "pw", "OnB3"),
        Case("AuthenticationRequired", "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                       "Proxy-Authenticate: Basic realm=\"p\"\r\n\r\n",
             kErrHttpProxyLogin),
        Case("LoginRefusedAsUnauthorized", "HTTP/1.0 401 Unauthorized\r\n\r\n",
             kErrHttpProxyLogin),
        Case("Forbidden", "HTTP/1.1 403 Forbidden\r\n\r\n", kErrHttpProxyForbidden),
        Case("OtherClientError", "HTTP/1.1 400 Bad Request\r\n\r\n", kErrHttpProxyStatus),
        Case("ServerError", "HTTP/1.1 502 Bad Gateway\r\n\r\n", kErrHttpProxyStatus),
        Case("Redirect", "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", kErrHttpProxyStatus),
        Case("Informational", "HTTP/1.1 100 Continue\r\n\r\n", kErrHttpProxyStatus),
        Case("NotHttp", "garbage\r\n\r\n", kErrHttpProxyBadHead),
        Case("FieldWithoutColon", "HTTP/1.1 200 OK\r\nnonsense\r\n\r\n", kErrHttpProxyBadHead),
        // Where the body would end must be clear even when none is wanted.
        Case("LengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: 0x\r\n\r\n",
             kErrHttpProxyBadHead),
        Case("LengthsThatDisagree",
             "HTTP/1.1 200 OK\r\nContent-Length: 0\r\ncontent-length: 3\r\n\r\n",
             kErrHttpProxyBadHead),
        Case("LengthsThatAgree",
             "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nCONTENT-LENGTH: 0\r\n\r\n", 0),
        closes,
        silent,
        longHead,
        Refused("RequestTooLong", std::string(1000, 'h')),
        Refused("HostWithLineBreak", "a.example\r\nX-Injected: 1"),
        Refused("HostWithSpace", "a.example HTTP/1.0"),
    };
}

class HttpConnectHandshake : public testing::TestWithParam<TProxyCase> {
protected:
    void SetUp() override { ASSERT_TRUE(loop.Start()); }
    // Stops the loop after each case, so the next parameter starts with a fresh one.
    void TearDown() override { loop.Stop(); }
    CEventLoop loop;
};

TEST_P(HttpConnectHandshake, SendsExactBytesAndEndsAsExpected) {
    test::RunProxyCase(loop, 3, GetParam());
}

// Each case's name becomes its test name, so names must be unique and consist only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, HttpConnectHandshake, testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orv
