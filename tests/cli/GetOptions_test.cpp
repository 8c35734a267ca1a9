#include <gtest/gtest.h>

#include <utility>

#include "GetOptions.h"
#include "Progress.h"
#include "orvanth.h"

namespace orv::cli {
namespace {

TEST(GetOptionsTest, RatesAndSizes) {
    struct Case {
        const char* text;
        int64_t value;
    } cases[] = {{"1000", 1000}, {"500K", 512000}, {"500k", 512000}, {"2M", 2097152},
                 {"0", 0},       {"", -1},         {"K", -1},        {"1.5M", -1},
                 {"-3", -1},     {"99999999999999", -1}, {"3G", -1}};
    for (const Case& c : cases) EXPECT_EQ(ParseRate(c.text), c.value) << c.text;
}

TEST(GetOptionsTest, GoodCommandLines) {
    TGetOptions o;
    ASSERT_EQ(ParseGetOptions({"-n", "8", "-d", "/tmp", "--limit-rate=2M", "--referer",
                               "http://r/", "-c", "--retries", "3", "http://h/a.zip"},
                              o),
              "");
    EXPECT_EQ(o.connections, 8);
    EXPECT_EQ(o.dir, "/tmp");
    EXPECT_EQ(o.limitRate, 2097152);
    EXPECT_EQ(o.referer, "http://r/");
    EXPECT_TRUE(o.continueDownload);
    EXPECT_EQ(*o.retries, 3);
    EXPECT_EQ(o.urls, std::vector<std::string>{"http://h/a.zip"});
    EXPECT_FALSE(o.fsync);  // completed files are not synced unless asked

    TGetOptions synced;
    ASSERT_EQ(ParseGetOptions({"--fsync", "http://h/a.zip"}, synced), "");
    EXPECT_TRUE(synced.fsync);

    TGetOptions post;
    ASSERT_EQ(ParseGetOptions({"--post-data", "", "-o", "x", "--", "-odd-url"}, post), "");
    EXPECT_TRUE(post.postSet);
    EXPECT_EQ(post.urls, std::vector<std::string>{"-odd-url"});
}

TEST(GetOptionsTest, LowestSpeedLimits) {
    struct Case {
        const char* text;
        int64_t bytes;  // -1: refused
        int seconds;
    } cases[] = {{"1K", 1024, 60},  {"0", 0, 60},      {"512/5", 512, 5}, {"2M/600", 2097152, 600},
                 {"1K/0", -1, 0},  {"1K/", -1, 0},     {"/5", -1, 0},     {"fast", -1, 0},
                 {"1K/-3", -1, 0}, {"1K/86401", -1, 0}, {"-1", -1, 0}};
    for (const Case& c : cases) {
        TGetOptions o;
        const std::string error = ParseGetOptions({"--lowest-speed-limit", c.text, "u"}, o);
        if (c.bytes < 0) {
            EXPECT_NE(error.find("bad lowest speed"), std::string::npos) << c.text << ": " << error;
            continue;
        }
        ASSERT_EQ(error, "") << c.text;
        ASSERT_TRUE(o.lowestSpeedBytes.has_value()) << c.text;
        EXPECT_EQ(*o.lowestSpeedBytes, c.bytes) << c.text;
        EXPECT_EQ(o.lowestSpeedSeconds, c.seconds) << c.text;
    }
    TGetOptions unset;
    ASSERT_EQ(ParseGetOptions({"u"}, unset), "");
    EXPECT_FALSE(unset.lowestSpeedBytes.has_value());
}

TEST(GetOptionsTest, BadCommandLinesSayWhy) {
    struct Case {
        std::vector<std::string> args;
        const char* fragment;
    } cases[] = {
        {{}, "no URL"},
        {{"-n", "0", "u"}, "1 to 64"},
        {{"-n", "65", "u"}, "1 to 64"},
        {{"-n"}, "needs a value"},
        {{"--limit-rate", "fast", "u"}, "bad rate"},
        {{"-o", "x", "u1", "u2"}, "one URL"},
        {{"--bogus", "u"}, "unknown option"},
        {{"--proxy", "ftp://p:1", "u"}, "unsupported proxy"},
        {{"--proxy", "socks5://p:99999", "u"}, "port"},
        {{"--proxy", "socks5://[::1", "u"}, "bad proxy address"},
        {{"--proxy", "socks5://[::1]x", "u"}, "bad proxy address"},
        {{"--proxy", "socks5://[::1]:", "u"}, "port"},
        {{"--resume", "s.cfg", "u"}, "no URL"},
    };
    for (const Case& c : cases) {
        TGetOptions o;
        const std::string error = ParseGetOptions(c.args, o);
        EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
    }
}

TEST(GetOptionsTest, ProxyUrls) {
    struct Case {
        const char* text;
        int type;
        const char* host;
        int port;
        const char* user;
        const char* password;
    } cases[] = {
        {"socks5://127.0.0.1:1080", 2, "127.0.0.1", 1080, "", ""},
        {"socks4a://proxy", 1, "proxy", 1080, "", ""},
        {"http://u%40x:p%3Aw@proxy:3128/", 3, "proxy", 3128, "u@x", "p:w"},
        {"http://proxy", 3, "proxy", 8080, "", ""},
        {"HTTP://proxy:3128", 3, "proxy", 3128, "", ""},
        {"SOCKS5h://proxy", 2, "proxy", 1080, "", ""},
        {"socks5://[::1]", 2, "[::1]", 1080, "", ""},
        {"http://u:p@[fe80::1:2]:3128/", 3, "[fe80::1:2]", 3128, "u", "p"},
    };
    for (const Case& c : cases) {
        TProxyServer proxy;
        ASSERT_EQ(ParseProxy(c.text, proxy), "") << c.text;
        EXPECT_EQ(proxy.type, c.type);
        EXPECT_EQ(proxy.host, c.host);
        EXPECT_EQ(proxy.port, c.port);
        EXPECT_EQ(proxy.user, c.user);
        EXPECT_EQ(proxy.password, c.password);
    }
}

// The name -c looks under is the engine's own (the flat interface's DlGetUrlFileName): a
// query is not part of it, as a fragment is not.
TEST(GetOptionsTest, DefaultNamesComeFromTheEngine) {
    auto name = [](const std::string& url) {
        const std::u16string wide(url.begin(), url.end());
        char16_t buffer[512];
        const int32_t n = DlGetUrlFileName(wide.data(), static_cast<int32_t>(wide.size()),
                                           buffer, 512);
        std::string narrow;
        for (int32_t i = 0; i < n && i < 512; ++i) narrow += static_cast<char>(buffer[i]);
        return narrow;
    };
    // Built with append: GCC 12 misreads string + literal on long strings (-Warray-bounds).
    std::string longUrl = "http://h/", fitted(243, 'n');
    longUrl.append(300, 'n').append(".iso");
    fitted.append(".iso");
    const std::pair<std::string, std::string> cases[] = {
        {"http://h/dir/a%20b.zip", "a b.zip"},
        {"http://h/", "index.html"},
        {"http://h", "index.html"},
        {"ftp://h/x/y.iso#frag", "y.iso"},
        {"http://h/get/file.bin?token=abc", "file.bin"},
        {"http://h/file.bin?a=1#top", "file.bin"},
        {"http://h/file.bin?", "file.bin"},
        {"http://h/?q=1", "index.html"},
        {"http://h?x=1", "index.html"},
        {"http://h/%2Eprofile", "profile"},
        {"http://h/...", "index.html"},
        {"http://h/a%3Ab%E2%80%AEc.txt", "a_b_c.txt"},
        {"http://h/a%41", "aA"},  // an escape at the very end
        {"not a url", "index.html"},
        {longUrl, fitted},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(name(url), expected) << url;
}

TEST(ProgressTest, Texts) {
    EXPECT_EQ(FormatBytes(1023), "1023B");
    EXPECT_EQ(FormatBytes(1536), "1.5KiB");
    EXPECT_EQ(FormatBytes(3LL << 30), "3.0GiB");
    EXPECT_EQ(FormatBytes(-1), "?");
    EXPECT_EQ(FormatDuration(5), "5s");
    EXPECT_EQ(FormatDuration(125), "2m05s");
    EXPECT_EQ(FormatDuration(3720), "1h02m");
    EXPECT_EQ(ProgressLine("a.zip", 512, 1024, 256, 80), "a.zip   50% 512B/1.0KiB  256B/s  eta 2s");
    EXPECT_EQ(ProgressLine("x", 10, -1, 0, 80), "x  10B  0B/s");
    const std::string narrow = ProgressLine(std::string(100, 'n'), 1, 2, 1, 40);
    EXPECT_LE(narrow.size(), 40u);
}

// Names and URLs come from servers: nothing in them may reach the terminal as a control.
TEST(ProgressTest, TerminalSafeTexts) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain-name_1.zip", "plain-name_1.zip"},
        {"\x1b[2J\x1b]0;title\x07x", "\\x1b[2J\\x1b]0;title\\x07x"},
        {"cr\rlf\ntab\tdel\x7f", "cr\\x0dlf\\x0atab\\x09del\\x7f"},
        {"c1\xc2\x9b" "31m", "c1\\x9b31m"},              // CSI as a C1 character
        {"evil\xe2\x80\xaetxt.exe", "evil\\u202etxt.exe"},  // right-to-left override
        {"iso\xe2\x81\xa6x", "iso\\u2066x"},
        {"raw\x9b\xff", "raw\\x9b\\xff"},                   // not UTF-8
        {"overlong\xc0\x8a", "overlong\\xc0\\x8a"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},             // a surrogate
        {"caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x93\xa6", "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x93\xa6"},
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(TerminalSafe(in), expected) << in;
    // A shortened name ends on a character boundary and carries no control.
    const std::string line = ProgressLine("\x1b[31m" + std::string(30, 'a') + "\xe6\x97\xa5\xe6\x97\xa5", 1, 2, 1, 40);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_EQ(TerminalSafe(line), line);
}

}  // namespace
}  // namespace orv::cli
