// Address patterns and address lists: what a pattern expands to, which patterns are refused
// and why, and how a list's lines become downloads or listed problems.
#include <gtest/gtest.h>

#include <algorithm>

#include "UrlGlob.h"
#include "UrlList.h"

namespace orv {
namespace {

using TUrls = std::vector<std::string>;

// Each case lists the complete expansion in order, so the comparison checks the choices, their
// order, the zero padding and the step at once.
TEST(UrlGlobTest, PatternsExpandInOrder) {
    struct TCase {
        const char* pattern;
        TUrls urls;
    } cases[] = {
        {"http://h/a.iso", {"http://h/a.iso"}},
        {"http://h/img[1-3].jpg", {"http://h/img1.jpg", "http://h/img2.jpg", "http://h/img3.jpg"}},
        // The first number's leading zeros set the width.
        {"http://h/[01-03]", {"http://h/01", "http://h/02", "http://h/03"}},
        {"http://h/[008-010]", {"http://h/008", "http://h/009", "http://h/010"}},
        {"http://h/[9-11]", {"http://h/9", "http://h/10", "http://h/11"}},
        {"http://h/[0-2]", {"http://h/0", "http://h/1", "http://h/2"}},
        {"http://h/[0-100:50]", {"http://h/0", "http://h/50", "http://h/100"}},
        {"http://h/[1-6:2]", {"http://h/1", "http://h/3", "http://h/5"}},
        {"http://h/[x-z]", {"http://h/x", "http://h/y", "http://h/z"}},
        {"http://h/[A-E:2]", {"http://h/A", "http://h/C", "http://h/E"}},
        {"http://h/[5-5]", {"http://h/5"}},
        {"http://h/{one,two}.txt", {"http://h/one.txt", "http://h/two.txt"}},
        {"http{,s}://h/", {"http://h/", "https://h/"}},
        {"http://h/{solo}", {"http://h/solo"}},
        // Several patterns multiply, the last changing fastest.
        {"http://h/{a,b}[1-2]", {"http://h/a1", "http://h/a2", "http://h/b1", "http://h/b2"}},
        // Escaped characters are plain text; a bracketed IPv6 host is no range.
        {"http://h/\\[1-2\\]", {"http://h/[1-2]"}},
        {"http://h/{a\\,b,c}", {"http://h/a,b", "http://h/c"}},
        {"http://[::1]:8080/f[1-2]", {"http://[::1]:8080/f1", "http://[::1]:8080/f2"}},
        {"http://[fe80::1%25eth0]/x", {"http://[fe80::1%25eth0]/x"}},
        {"ftp://u:p@[2001:db8::7]/x", {"ftp://u:p@[2001:db8::7]/x"}},
        {"http://h/a\\b", {"http://h/a\\b"}},  // a backslash before anything else stays
    };
    // No case is expected to report an error, including those that contain a bracketed IPv6 host
    // or a backslash.
    for (const TCase& c : cases) {
        const TGlobExpansion expansion = ExpandUrlGlob(c.pattern);
        EXPECT_EQ(expansion.error, "") << c.pattern;
        EXPECT_EQ(expansion.urls, c.urls) << c.pattern;
    }
}

// Each bad pattern has to yield both a message containing the fragment and no addresses at all, so
// a refusal never comes with a partial list.
TEST(UrlGlobTest, BadPatternsAreRefusedWithTheReason) {
    struct TCase {
        const char* pattern;
        const char* fragment;
    } cases[] = {
        {"http://h/img[1-10.jpg", "unclosed [ at column 13"},
        {"http://h/{a,b", "unclosed { at column 10"},
        {"http://h/[10-1]", "goes backwards"},
        {"http://h/[z-a]", "goes backwards"},
        {"http://h/[a-Z]", "bad range"},
        {"http://h/[a-9]", "bad range"},
        {"http://h/[1-]", "bad range"},
        {"http://h/[-5]", "bad range"},
        {"http://h/[]", "bad range"},
        {"http://h/[abc]", "bad range"},
        {"http://h/[1-5:0]", "bad step"},
        {"http://h/[1-5:x]", "bad step"},
        {"http://h/[1-1234567890123456789]", "up to 18 digits"},
        {"http://h/{a,{b,c}}", "inside { }"},
        {"http://h/{a,[1-2]}", "inside { }"},
        {"http://h/[1-{2}]", "inside [ ]"},
        {"http://h/{}", "empty { }"},
        {"http://h/a]b", "unmatched ] at column 11"},
        {"http://h/a}b", "unmatched }"},
        // Too many from one pattern: refused with the count, before anything is made.
        {"http://h/[1-10001]", "gives 10001 addresses, more than the 10000 allowed"},
        {"http://h/[1-200][1-200]", "gives 40000 addresses"},
        {"http://h/[1-999999999999999999][1-999999999999999999][1-99]", "gives too many"},
    };
    // Only a fragment of the message is matched, so the wording around it can change; the column
    // numbers count from 1.
    for (const TCase& c : cases) {
        const TGlobExpansion expansion = ExpandUrlGlob(c.pattern);
        EXPECT_NE(expansion.error.find(c.fragment), std::string::npos)
            << c.pattern << ": " << expansion.error;
        EXPECT_TRUE(expansion.urls.empty()) << c.pattern;
    }
    // The cap is the caller's: exactly at it is fine.
    EXPECT_EQ(ExpandUrlGlob("http://h/[1-100]", 100).urls.size(), 100u);
    // The same cap refuses a pattern one address above it.
    EXPECT_NE(ExpandUrlGlob("http://h/[1-101]", 100).error, "");
    // Called without a cap, the pattern expands to exactly kMaxGlobUrls addresses, the same 10000
    // that the refusal messages above name as the limit.
    EXPECT_EQ(ExpandUrlGlob("http://h/[1-10000]").urls.size(), kMaxGlobUrls);
}

TEST(UrlListTest, LinesBecomeEntries) {
    // The indented "out=" line names the file of the address just above it, and the last line is
    // taken without a closing newline.
    const TUrlList list = ParseUrlList(
        "\xEF\xBB\xBF# downloads for tonight\r\n"
        "https://example.com/a.iso\r\n"
        "  out=debian.iso\r\n"
        "\n"
        "   \t\n"
        "    # an indented comment\n"
        "ftp://mirror/pub/b.tar\n"
        "\thttp://pasted/indented.zip\n"
        "HTTP://h/x?a=b&c=d\n"
        "http://h/img[01-03].jpg\n"
        "https://last/no-newline");
    struct TExpected {
        const char* url;
        const char* out;
        size_t line;
    } expected[] = {
        {"https://example.com/a.iso", "debian.iso", 2},
        {"ftp://mirror/pub/b.tar", "", 7},
        {"http://pasted/indented.zip", "", 8},
        {"HTTP://h/x?a=b&c=d", "", 9},
        {"http://h/img01.jpg", "", 10},
        {"http://h/img02.jpg", "", 10},
        {"http://h/img03.jpg", "", 10},
        {"https://last/no-newline", "", 11},
    };
    ASSERT_EQ(list.entries.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(list.entries[i].url, expected[i].url) << i;
        EXPECT_EQ(list.entries[i].outName, expected[i].out) << i;
        EXPECT_EQ(list.entries[i].line, expected[i].line) << i;
    }
    EXPECT_TRUE(list.problems.empty());
}

// Each case sits between two good addresses. Exactly one problem is expected on the case's last
// line, and the good lines have to be taken around it.
TEST(UrlListTest, BadLinesAreListedWithTheReasonAndTheRestIsTaken) {
    struct TCase {
        std::string text;
        const char* reason;  // of the problem on the case's last line
        size_t entries;  // entries taken from the whole text
    } cases[] = {
        {"www.example.com/a.zip", "not an http, https or ftp address", 0},
        {"file:///etc/passwd", "not an http, https or ftp address", 0},
        {"mailto:someone@example.com", "not an http, https or ftp address", 0},
        {"http:///path", "names no host", 0},
        {"http://user@/path", "names no host", 0},
        {"http://h/a b.zip", "no blanks", 0},
        {"http://h/a.zip\thttp://mirror/a.zip", "mirrors", 0},
        {"http://h/a\x01.zip", "control character", 0},
        {"http://h/[3-1].jpg", "goes backwards", 0},
        {"http://h/{a,b.jpg", "unclosed {", 0},
        {"http://h/[1-20000]", "more than the 10000 allowed", 0},
        {"{http,gopher}://h/x", "not an http, https or ftp address (gopher://h/x)", 0},
        {"http://h/a\n  out=../../.bashrc", "not a path", 1},
        {"http://h/a\n  out=/etc/cron.d/x", "not a path", 1},
        {"http://h/a\n  out=..", "not \"..\"", 1},
        {"http://h/a\n  out=", "gives no name", 1},
        {"http://h/a\n  out=x\n  out=y", "a second out=", 1},
        {"http://h/[1-3]\n  out=x", "the address above gives 3", 3},
        {"http://h/a\n  dir=/tmp", "dir= is not supported", 1},
        {"http://h/a\n  just words", "neither an address nor an option", 1},
        {"out=x.bin", "not an http, https or ftp address", 0},
    };
    for (const TCase& c : cases) {
        const std::string text = "http://good/first\n" + c.text + "\nhttp://good/after\n";
        const TUrlList list = ParseUrlList(text);
        ASSERT_EQ(list.problems.size(), 1u) << c.text;
        const TUrlListProblem& problem = list.problems[0];
        EXPECT_NE(problem.reason.find(c.reason), std::string::npos)
            << c.text << ": " << problem.reason;
        const size_t lines = static_cast<size_t>(std::count(c.text.begin(), c.text.end(), '\n'));
        EXPECT_EQ(problem.line, 2 + lines) << c.text;
        // problem.text is the offending line as written, without the address line above it.
        EXPECT_EQ(problem.text, c.text.substr(c.text.rfind('\n') + 1)) << c.text;
        // The good lines around it are taken, and the bad one adds nothing.
        ASSERT_EQ(list.entries.size(), 2 + c.entries) << c.text;
        EXPECT_EQ(list.entries.front().url, "http://good/first");
        EXPECT_EQ(list.entries.back().url, "http://good/after");
        // Only "out=x\n  out=y" names its address: the first out= is kept and the second is the
        // problem. In "[1-3]\n  out=x" one name cannot cover 3 addresses, so all three stay
        // unnamed, and "out=x.bin" at column 1 is read as an address.
        for (const TUrlListEntry& entry : list.entries)
            EXPECT_EQ(entry.outName, entry.url == "http://h/a" && c.text.find("out=x") != std::string::npos ? "x" : "")
                << c.text;
    }
}

// An option line is tied to the address line above it, and what happens to it depends on that
// line.
TEST(UrlListTest, AnOptionBelongsToTheAddressAboveIt) {
    // Of a bad address: that address is listed, its option not again.
    const TUrlList list = ParseUrlList("nonsense\n  out=x.bin\n");
    // The option under a refused address is not listed as a second problem.
    ASSERT_EQ(list.problems.size(), 1u);
    EXPECT_EQ(list.problems[0].line, 1u);
    EXPECT_TRUE(list.entries.empty());
    // With none above it: listed, and the address below does not take the name.
    const TUrlList first = ParseUrlList("  out=lonely.bin\nhttp://h/a\n");
    ASSERT_EQ(first.problems.size(), 1u);
    EXPECT_EQ(first.problems[0].line, 1u);
    EXPECT_NE(first.problems[0].reason.find("without an address line above"), std::string::npos);
    ASSERT_EQ(first.entries.size(), 1u);
    EXPECT_EQ(first.entries[0].outName, "");
}

// With options.glob off, '[', ']', '{', '}' and '\' are plain URL characters, as in a query such
// as "q[]=1".
TEST(UrlListTest, WithoutGlobbingBracketsArePlainText) {
    TUrlListOptions options;
    options.glob = false;
    const TUrlList list = ParseUrlList("http://h/a[1-2]{x,y}.php?q[]=1\n", options);
    ASSERT_TRUE(list.problems.empty());
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].url, "http://h/a[1-2]{x,y}.php?q[]=1");
    // The cap is the caller's too.
    options.glob = true;
    options.maxUrlsPerLine = 5;
    const TUrlList capped = ParseUrlList("http://h/[1-6]\nhttp://h/[1-5]\n", options);
    ASSERT_EQ(capped.problems.size(), 1u);
    EXPECT_EQ(capped.problems[0].line, 1u);
    EXPECT_EQ(capped.entries.size(), 5u);
}

}  // namespace
}  // namespace orv
