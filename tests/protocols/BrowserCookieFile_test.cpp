/*
 * Checks reading a Netscape-format cookie file into records and turning those records into a
 * Cookie header for a URL at a fixed time. It then checks a jar that falls back to a configured
 * file. The jar test runs its steps in order on one jar: no file, a file, an own cookie, then a
 * missing file. Global settings are reset after each test.
 */
#include "api/EngineInstances.h"
#include "protocols/BrowserCookieFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/GlobalSettings.h"
#include "protocols/CookieJar.h"

namespace orv {
namespace {

// One clock serves both the header helper and the jar, so the line with expiry 1000 is already
// expired while the other lines are not.
constexpr int64_t kNow = 1700000000;

// Six of these lines become cookies. Comments and blank lines are dropped, the #HttpOnly_ line is
// kept as a cookie, the CRLF line still parses, and the tabless line and the one with a
// non-numeric expiry are skipped.
const char* const kFile =
    "# Netscape HTTP Cookie File\n"
    "# a comment\tthat\tlooks\tlike\ta\tcookie\tline\n"
    "\n"
    ".shop.test\tTRUE\t/\tFALSE\t0\tsession\ts1\r\n"
    "dl.shop.test\tFALSE\t/d\tFALSE\t4102444800\tdeep\td1\n"
    "#HttpOnly_.shop.test\tTRUE\t/\tTRUE\t4102444800\tsec\tx\n"
    "shop.test\tFALSE\t/\tFALSE\t1000\told\tgone\n"
    "other.test\tTRUE\t/\tFALSE\t0\tother\to\n"
    "broken line without tabs\n"
    "shop.test\tTRUE\t/\tFALSE\tnotanumber\tbad\tb\n"
    "shop.test\tTRUE\t/\tFALSE\t0\t\tnameless\n";

std::string HeaderFor(const char* urlText) {
    CUrl url;
    EXPECT_TRUE(url.Parse(urlText));
    return BrowserCookieHeader(ParseBrowserCookies(kFile), url, kNow);
}

TEST(BrowserCookieFile, ParsesLinesAndSkipsTheRest) {
    const auto cookies = ParseBrowserCookies(kFile);
    ASSERT_EQ(cookies.size(), 6u);
    EXPECT_EQ(cookies[0].domain, "shop.test");
    EXPECT_TRUE(cookies[0].includeSubdomains);
    EXPECT_EQ(cookies[0].value, "s1");
    EXPECT_EQ(cookies[2].name, "sec");
    EXPECT_TRUE(cookies[2].secure);
}

TEST(BrowserCookieFile, AnswersForAUrl) {
    // Expected order puts the longer path first. "old" never appears because it has expired, "sec"
    // appears only over https, and the nameless cookie is sent as its bare value.
    const std::pair<const char*, const char*> cases[] = {
        {"http://dl.shop.test/d/f.zip", "deep=d1; session=s1; nameless"},
        {"http://dl.shop.test/d", "deep=d1; session=s1; nameless"},
        {"http://dl.shop.test/dx/f", "session=s1; nameless"},
        {"https://shop.test/", "session=s1; sec=x; nameless"},
        {"http://x.dl.shop.test/d/f", "session=s1; nameless"},  // "deep" is host-only
        {"http://unrelated.test/", ""},
        {"http://notshop.test/", ""},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(HeaderFor(url), expected) << url;
}

class BrowserCookieFileJarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel test processes from writing the same file.
        m_path = testing::TempDir() + "orv_cookies_" + std::to_string(::getpid()) + ".txt";
        std::ofstream(m_path, std::ios::binary) << kFile;
    }
    void TearDown() override {
        // Undoes SetCookieFile so later tests start with no cookie file.
        GlobalSettings().ResetForTesting();
        std::remove(m_path.c_str());
    }
    std::string m_path;
    CCookieJar m_jar{[] { return kNow; }, &GlobalSettings()};
};

TEST_F(BrowserCookieFileJarTest, JarFallsBackToTheFileOnlyWithoutOwnCookies) {
    std::string out;
    EXPECT_FALSE(m_jar.GetCookieHeader("http://dl.shop.test/d/f", out));  // no file set

    GlobalSettings().SetCookieFile(m_path);
    EXPECT_TRUE(m_jar.GetCookieHeader("http://dl.shop.test/d/f", out));
    EXPECT_EQ(out, "deep=d1; session=s1; nameless");

    ASSERT_TRUE(m_jar.SetCookie("http://dl.shop.test/d/f", "own=1"));
    EXPECT_TRUE(m_jar.GetCookieHeader("http://dl.shop.test/d/f", out));
    EXPECT_EQ(out, "own=1");

    // With a file that does not exist, a host with no own cookies gets false and out is cleared.
    GlobalSettings().SetCookieFile(m_path + ".missing");
    EXPECT_FALSE(m_jar.GetCookieHeader("http://other.test/", out));
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace orv
