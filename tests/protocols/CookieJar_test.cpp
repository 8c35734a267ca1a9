/*
 * Checks the cookie jar: how Set-Cookie values are parsed and given a default domain and path, and
 * which cookies are refused. It also covers the limits per response, per domain and per header,
 * and replacement, deletion and expiry against an injected clock. Finally it checks the order and
 * matching rules used to build a Cookie header. Each fixture test gets a fresh jar whose clock
 * reads m_now.
 */
#include "protocols/CookieJar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

class CookieJarTest : public ::testing::Test {
protected:
    // Ignores whether any cookie matched, so no cookies and no match both give an empty string.
    std::string Header(const char* url) {
        std::string out;
        m_jar.GetCookieHeader(url, out);
        return out;
    }

    int64_t m_now = 1700000000;  // 2023-11-14
    // The lambda reads m_now on each call, so a test moves the clock by assigning it.
    CCookieJar m_jar{[this] { return m_now; }};
};

// Without attributes, the domain is the host with a leading dot, the path is the request path up
// to its last slash, and expires 0 marks a session cookie. Hosts compare without case.
TEST_F(CookieJarTest, DefaultsFromTheUrl) {
    ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.test/d/f", "a=1"));
    const auto stored = m_jar.Snapshot();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].domain, ".dl.shop.test");
    EXPECT_EQ(stored[0].path, "/d/");
    EXPECT_EQ(stored[0].expires, 0);
    EXPECT_EQ(Header("http://dl.shop.test/d/x/y"), "a=1");
    EXPECT_EQ(Header("http://dl.shop.test/e/"), "");
    EXPECT_EQ(Header("http://DL.Shop.Test/d/"), "a=1");
}

// The stored domain gains a leading dot and then matches the domain itself and hosts at any depth
// below it. It does not match a host that merely ends with the same letters.
TEST_F(CookieJarTest, DomainAttributeCoversSubdomains) {
    ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.test/d/f", "a=1; domain=shop.test; path=/"));
    EXPECT_EQ(m_jar.Snapshot()[0].domain, ".shop.test");
    EXPECT_EQ(m_jar.Snapshot()[0].path, "/");
    for (const char* url : {"http://shop.test/", "http://x.y.shop.test/z", "http://dl.shop.test/"})
        EXPECT_EQ(Header(url), "a=1") << url;
    EXPECT_EQ(Header("http://badshop.test/"), "");
}

// Each case gives the URL, the Set-Cookie value and the expected SetCookie return.
struct TRefusedCase {
    const char* url;
    const char* value;
    bool result = false;  // an unreadable date is no error, but stores nothing
};

TEST_F(CookieJarTest, RefusedCookies) {
    const TRefusedCase cases[] = {
        {"http://dl.shop.test/", "a=1; domain=other.test"},
        {"http://localhost/", "a=1"},
        {"http://dl.shop.test/", "a=1; domain=.test"},
        {"http://dl.shop.test/", "a=1; domain=shop.test."},
        {"http://dl.shop.test/", "a=b=c"},
        {"http://dl.shop.test/", ""},
        {"http://dl.shop.test/d/", "a=1; path=/other"},
        {"http://10.0.0.1/", "a=1; domain=10.0.0.2"},
        {"not a url", "a=1"},
        {"http://dl.shop.test/", "a=1; expires=garbage", true},
        // Control bytes would go back to the server as they came.
        {"http://dl.shop.test/", "a=1\x01"},
        {"http://dl.shop.test/", "a\x7f=1"},
        {"http://dl.shop.test/", "a=1; path=/\x1b[2J"},
        // Public suffixes: three pieces, but every site under them would share the cookie.
        {"http://dl.shop.co.uk/", "a=1; domain=co.uk"},
        {"http://dl.shop.co.uk/", "a=1; domain=.co.uk"},
        {"http://me.github.io/", "a=1; domain=github.io"},
        // Addresses: only the address itself, never a "parent" or a name.
        {"http://10.0.0.1/", "a=1; domain=0.0.1"},
        {"http://10.0.0.1/", "a=1; domain=.0.0.1"},
        {"http://10.0.0.1/", "a=1; domain=shop.test"},
    };
    // All cases share one jar, so the empty check after each also shows that no earlier case
    // stored anything.
    for (const auto& c : cases) {
        EXPECT_EQ(m_jar.SetCookie(c.url, c.value), c.result) << c.value;
        EXPECT_TRUE(m_jar.Snapshot().empty()) << c.value;
    }
}

TEST_F(CookieJarTest, IPv4HostsMatchOnlyThemselves) {
    ASSERT_TRUE(m_jar.SetCookie("http://10.0.0.1/x", "ip=1"));
    EXPECT_EQ(m_jar.Snapshot()[0].domain, "10.0.0.1");
    EXPECT_EQ(Header("http://10.0.0.1/"), "ip=1");
    EXPECT_EQ(Header("http://110.0.0.1/"), "");
}

// A domain one label below a public suffix is accepted and covers its subdomains, but not its
// siblings under the same suffix.
TEST_F(CookieJarTest, RegistrableDomainsUnderPublicSuffixesAreAccepted) {
    ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.co.uk/", "a=1; domain=shop.co.uk"));
    ASSERT_TRUE(m_jar.SetCookie("http://me.github.io/", "b=2; domain=me.github.io"));
    EXPECT_EQ(Header("http://www.shop.co.uk/"), "a=1");
    EXPECT_EQ(Header("http://other.co.uk/"), "");
    EXPECT_EQ(Header("http://me.github.io/"), "b=2");
    EXPECT_EQ(Header("http://you.github.io/"), "");
}

// A hostile server must not be able to grow the store without bound or make our requests
// larger than servers accept.
TEST_F(CookieJarTest, OneResponseStoresAtMostFifty) {
    // Sixty cookies arrive in one call. SetCookies returns how many it stored, and only the first
    // fifty, c0 to c49, are kept in order.
    std::vector<std::string> values;
    for (int i = 0; i < 60; ++i) values.push_back("c" + std::to_string(i) + "=1");
    EXPECT_EQ(m_jar.SetCookies("http://dl.shop.test/", values), 50u);
    const auto stored = m_jar.Snapshot();
    ASSERT_EQ(stored.size(), 50u);
    EXPECT_EQ(stored.back().name, "c49");
}

TEST_F(CookieJarTest, OneDomainKeepsItsNewestHundredAndFifty) {
    // 160 cookies go to one host, and the newest 150 stay while c0 to c9 are dropped. The cookie
    // for another domain does not count against that limit, which gives 151.
    for (int i = 0; i < 160; ++i)
        ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.test/", "c" + std::to_string(i) + "=1"));
    ASSERT_TRUE(m_jar.SetCookie("http://other.test.example/", "o=1"));
    const auto stored = m_jar.Snapshot();
    ASSERT_EQ(stored.size(), 151u);
    EXPECT_EQ(stored.front().name, "c10");  // the oldest ten made room
    // Replacing one that is held does not push another out.
    ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.test/", "c10=2"));
    EXPECT_EQ(m_jar.Snapshot().size(), 151u);
}

TEST_F(CookieJarTest, CookieFieldStaysWithinEightKiB) {
    // Each big cookie is 3002 bytes as name=value, and two with their separator take 6006. A third
    // would add 3004 more and pass kMaxCookieHeader, while "; small=1" adds only 9 and still fits.
    const std::string big(3000, 'v');
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.test/", std::string(name) + "=" + big));
    ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.test/", "small=1"));
    const std::string header = Header("http://dl.shop.test/");
    EXPECT_LE(header.size(), CCookieJar::kMaxCookieHeader);
    // Two big ones fit, the third is left out, the small one after it still goes.
    EXPECT_EQ(header, "a=" + big + "; b=" + big + "; small=1");
}

// Secure is recognised in any case and with any value. Path, Domain and Expires written with
// capitals are ignored rather than refused, so the defaults apply, and secure cookies go only over
// https.
TEST_F(CookieJarTest, AttributeSpelling) {
    ASSERT_TRUE(m_jar.SetCookie("https://dl.shop.test/d/f", "a=1; Secure; Path=/x"));
    ASSERT_TRUE(m_jar.SetCookie("https://dl.shop.test/d/f", "b=2; secure=yes"));
    ASSERT_TRUE(m_jar.SetCookie("https://dl.shop.test/d/f", "c=3; Domain=other.test; Expires=0"));
    const auto stored = m_jar.Snapshot();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_TRUE(stored[0].secure);
    EXPECT_EQ(stored[0].path, "/d/");  // "Path" is not "path"
    EXPECT_TRUE(stored[1].secure);
    EXPECT_FALSE(stored[2].secure);
    EXPECT_EQ(stored[2].domain, ".dl.shop.test");
    EXPECT_EQ(stored[2].expires, 0);
    EXPECT_EQ(Header("http://dl.shop.test/d/"), "c=3");
    EXPECT_EQ(Header("https://dl.shop.test/d/"), "a=1; b=2; c=3");
}

// Blanks around the name and value are trimmed, and unknown attributes are skipped. A lone value
// gets an empty name and is sent back as "=lonely", and a path is stored with a trailing slash. A
// second = inside the value refuses the cookie, but inside an attribute it does not.
TEST_F(CookieJarTest, ValueForms) {
    TCookie cookie;
    ASSERT_TRUE(ParseSetCookie("  n  =  v  ; x", cookie));
    EXPECT_EQ(cookie.name, "n");
    EXPECT_EQ(cookie.value, "v");
    ASSERT_TRUE(ParseSetCookie("justvalue", cookie));
    EXPECT_EQ(cookie.name, "");
    EXPECT_EQ(cookie.value, "justvalue");
    ASSERT_TRUE(ParseSetCookie("a=1; path=/p; odd=1=2", cookie));
    EXPECT_EQ(cookie.path, "/p/");
    EXPECT_FALSE(ParseSetCookie("a=b=c; path=/", cookie));

    ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.test/", "lonely"));
    EXPECT_EQ(Header("http://dl.shop.test/"), "=lonely");
}

// Setting an existing name replaces its value where it stands, so a stays before b. An expiry at
// or before now removes the cookie, including the epoch itself, even though a stored expires of 0
// means a session cookie.
TEST_F(CookieJarTest, ReplaceInPlaceAndDelete) {
    ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.test/d/f", "a=1"));
    ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.test/d/f", "b=1"));
    ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.test/d/f", "a=2"));
    EXPECT_EQ(Header("http://dl.shop.test/d/"), "a=2; b=1");
    ASSERT_EQ(m_jar.Snapshot().size(), 2u);
    EXPECT_EQ(m_jar.Snapshot()[0].value, "2");

    ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.test/d/f",
                                "a=; expires=Thu, 01 Jan 1970 00:00:01 GMT"));
    EXPECT_EQ(Header("http://dl.shop.test/d/"), "b=1");
    // The usual deletion date, exactly the epoch, deletes too.
    ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.test/d/f",
                                "b=; expires=Thu, 01 Jan 1970 00:00:00 GMT"));
    EXPECT_TRUE(m_jar.Snapshot().empty());
}

// Expiry is held past the 32-bit range. A cookie is sent while now is below its expiry and is gone
// once now reaches it, after which it no longer shows in the snapshot.
TEST_F(CookieJarTest, ExpiryFollowsTheClockPast2038) {
    ASSERT_TRUE(
        m_jar.SetCookie("http://dl.shop.test/", "a=1; expires=Fri, 01 Jan 2100 00:00:00 GMT"));
    ASSERT_EQ(m_jar.Snapshot().size(), 1u);
    EXPECT_EQ(m_jar.Snapshot()[0].expires, 4102444800);
    m_now = 4102444799;
    EXPECT_EQ(Header("http://dl.shop.test/"), "a=1");
    m_now = 4102444800;
    EXPECT_EQ(Header("http://dl.shop.test/"), "");
    EXPECT_TRUE(m_jar.Snapshot().empty());
}

// Longer paths come first; among equal paths, the cookie for .dl.shop.test precedes the one for
// .shop.test.
TEST_F(CookieJarTest, LongerPathThenLongerDomainFirst) {
    ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.test/d/f", "root=1; path=/; domain=shop.test"));
    ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.test/d/f", "deep=1"));
    ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.test/d/f", "host=1; path=/"));
    EXPECT_EQ(Header("http://dl.shop.test/d/x"), "deep=1; host=1; root=1");
}

// The domain's leading dot is optional and the host compares without case. An address never
// matches by suffix, and an empty host matches nothing.
TEST(CookieMatching, Domains) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"shop.test", ".shop.test", true},      {"dl.shop.test", ".shop.test", true},
        {"badshop.test", ".shop.test", false},  {"dl.shop.test", "shop.test", true},
        {".dl.shop.test", ".dl.shop.test", true}, {"DL.SHOP.TEST", ".shop.test", true},
        {"10.0.0.1", "10.0.0.1", true},         {"10.0.0.1", ".0.0.1", false},
        {"", ".shop.test", false},
    };
    for (const auto& [host, domain, expected] : cases)
        EXPECT_EQ(CookieDomainMatches(host, domain), expected) << host << " " << domain;
}

// The first argument is the cookie path and the second the request directory. A cookie path
// matches when it is a prefix ending at a slash boundary, and case is kept.
TEST(CookieMatching, Paths) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"/", "/any/", true},   {"/d/", "/d/", true},  {"/d", "/d/x/", true},
        {"/d/", "/e/", false},  {"/D/", "/d/", false}, {"/dx/", "/d/", false},
        {"/d/", "/dx/", false},
    };
    for (const auto& [path, dir, expected] : cases)
        EXPECT_EQ(CookiePathMatches(path, dir), expected) << path << " " << dir;
}

}  // namespace
}  // namespace orv
