// IPv6 literals in URLs (RFC 3986 3.2.2): what parses, what is refused, how the host is kept
// (without brackets, as the connection layer takes it) and how requests write it again
// (with brackets, in the Host field and in a proxy's absolute form).
#include <gtest/gtest.h>

#include <string>

#include "api/EngineInstances.h"
#include "core/GlobalSettings.h"
#include "io/SockAddress.h"
#include "protocols/CookieJar.h"
#include "protocols/HttpRequest.h"
#include "protocols/Url.h"

namespace orv {
namespace {

struct TParseCase {
    const char* text;
    bool ok;
    const char* host;  // when ok
    uint16_t port;
    const char* path;
};

TEST(UrlIpv6Test, BracketedAddressesParseAndMalformedOnesFail) {
    const TParseCase cases[] = {
        {"http://[::1]:8080/x", true, "::1", 8080, "/x"},
        {"http://[::1]/x", true, "::1", 80, "/x"},
        {"https://[::1]", true, "::1", 443, "/"},
        {"http://[::1]:/x", true, "::1", 80, "/x"},  // an empty port is the default
        {"ftp://u:p@[2001:db8::7]:2121/pub/f", true, "2001:db8::7", 2121, "/pub/f"},
        {"http://[2001:DB8:0:0:8:800:200C:417A]/", true, "2001:DB8:0:0:8:800:200C:417A", 80, "/"},
        {"http://[::ffff:192.0.2.1]:81/a?b=[c]", true, "::ffff:192.0.2.1", 81, "/a?b=[c]"},
        {"http://[::1]?q", true, "::1", 80, "/?q"},
        {"http://[::1]#frag", true, "::1", 80, "/"},
        {"http://[::1]:8080/x@y", true, "::1", 8080, "/x@y"},
        // Malformed brackets and addresses.
        {"http://[::1/x", false, "", 0, ""},
        {"http://::1]/x", false, "", 0, ""},
        {"http://[::1]x/", false, "", 0, ""},
        {"http://[::1]]:80/", false, "", 0, ""},
        {"http://[[::1]]/", false, "", 0, ""},
        {"http://[]/x", false, "", 0, ""},
        {"http://[::1]:99999/x", false, "", 0, ""},
        {"http://[::1]:8o/x", false, "", 0, ""},
        {"http://[1:2:3:4:5:6:7:8:9]/", false, "", 0, ""},
        {"http://[12345::1]/", false, "", 0, ""},
        {"http://[::g]/", false, "", 0, ""},
        {"http://[127.0.0.1]/", false, "", 0, ""},
        {"http://[example.com]/", false, "", 0, ""},
        {"http://[v1.fe80::a+en1]/", false, "", 0, ""},
        {"http://[ ::1]/", false, "", 0, ""},
        // Zone indexes cannot be honoured by the connection: refused, never guessed.
        {"http://[fe80::1%25eth0]/x", false, "", 0, ""},
        {"http://[fe80::1%eth0]/x", false, "", 0, ""},
        // An address without brackets has no host; brackets elsewhere are not a host.
        {"http://::1/x", false, "", 0, ""},
        {"http://::1:8080/x", false, "", 0, ""},
        {"http://h[1]/x", false, "", 0, ""},
        {"http://h]/x", false, "", 0, ""},
        {"http://user@[::1/x", false, "", 0, ""},
    };
    for (const TParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        CUrl url;
        ASSERT_EQ(url.Parse(c.text), c.ok);
        EXPECT_EQ(IsValidUrl(c.text), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(url.Host, c.host);
        EXPECT_EQ(url.Port, c.port);
        EXPECT_EQ(url.Path, c.path);
    }
}

TEST(UrlIpv6Test, LoginBeforeABracketedHost) {
    CUrl url;
    ASSERT_TRUE(url.Parse("ftp://anna:s%3Acret@[::1]:2121/f"));
    EXPECT_EQ(url.UserName, "anna");
    EXPECT_EQ(url.Password, "s:cret");
    EXPECT_EQ(url.Host, "::1");
}

TEST(UrlIpv6Test, AuthorityHostPutsBracketsAroundAddressesOnly) {
    EXPECT_EQ(UrlAuthorityHost("::1"), "[::1]");
    EXPECT_EQ(UrlAuthorityHost("2001:db8::7"), "[2001:db8::7]");
    EXPECT_EQ(UrlAuthorityHost("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(UrlAuthorityHost("example.com"), "example.com");
}

TEST(UrlIpv6Test, TheConnectionGetsTheAddressWithoutBrackets) {
    CUrl url;
    ASSERT_TRUE(url.Parse("http://[::1]:8080/x"));
    const TSockAddress target(url.Host, url.Port);
    EXPECT_TRUE(target.IsIpv6());
    EXPECT_FALSE(target.IsResolved());  // not an IPv4 address: IPv4-only paths leave it alone
    EXPECT_EQ(target.host, "::1");
    EXPECT_EQ(target.address6.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(target.address6.sin6_port), 8080);
    EXPECT_EQ(target.address6.sin6_addr.s6_addr[15], 1);

    EXPECT_TRUE(TSockAddress::IsIpv6Literal("::1"));
    EXPECT_FALSE(TSockAddress::IsIpv6Literal("[::1]"));
    EXPECT_FALSE(TSockAddress::IsIpv6Literal("fe80::1%eth0"));
    EXPECT_FALSE(TSockAddress::IsIpv6Literal("127.0.0.1"));
    EXPECT_FALSE(TSockAddress(std::string("localhost"), 80).IsIpv6());
}

class Ipv6RequestTest : public ::testing::Test {
protected:
    void SetUp() override { GlobalSettings().ResetForTesting(); }
    void TearDown() override { GlobalSettings().ResetForTesting(); }

    CHttpRequest Build(const std::string& url) {
        CDownloadRequest request;
        request.strUrl = url;
        return BuildHttpRequest(0, request, m_jar, GlobalSettings().GetUserAgent());
    }

    CCookieJar m_jar{[] { return int64_t{1000}; }};
};

TEST_F(Ipv6RequestTest, HostFieldKeepsTheBrackets) {
    const struct {
        const char* url;
        const char* host;
    } cases[] = {
        {"http://[::1]:8080/x", "[::1]:8080"},
        {"http://[::1]/x", "[::1]"},
        {"https://[2001:db8::7]:443/x", "[2001:db8::7]"},
        {"https://[2001:db8::7]:8443/x", "[2001:db8::7]:8443"},
        {"http://127.0.0.1:8080/x", "127.0.0.1:8080"},
        {"http://example.com/x", "example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const CHttpRequest request = Build(c.url);
        EXPECT_EQ(request.GetHeader("Host"), c.host);
        EXPECT_NE(request.Serialize().find(std::string("\r\nHost: ") + c.host + "\r\n"),
                  std::string::npos);
    }
}

TEST_F(Ipv6RequestTest, ProxyAbsoluteFormKeepsTheBrackets) {
    CHttpRequest request = Build("http://[::1]:8080/dir/f.bin");
    UseHttpProxy(request, "", "");
    const std::string text = request.Serialize();
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "GET http://[::1]:8080/dir/f.bin HTTP/1.1");
}

}  // namespace
}  // namespace orv
