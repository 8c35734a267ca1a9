// The URL check of the "Create Task" dialog and the URLs found in dropped or pasted text.
#include <gtest/gtest.h>

#include "Utf16.h"
#include "logic/UrlCheck.h"

namespace orv {
namespace {

TEST(UrlCheckTest, AcceptsHttpHttpsAndFtpWithAHost) {
    for (const char16_t* url :
         {u"http://example.com/f.zip", u"HTTPS://Example.com", u"ftp://127.0.0.1:21/pub/x",
          u"http://user:pw@host/f", u"http://[::1]:8080/f", u"https://h?q=1", u"http://h#top",
          u"http://h:65535/f", u"http://h:/f", u"http://u:p@h:1?x", u"http://[::1]/f"}) {
        EXPECT_EQ(CheckUrl(url), TUrlProblem::None) << NarrowFromWide(url);
    }
}

TEST(UrlCheckTest, NamesWhatIsWrong) {
    struct TCase {
        const char16_t* url;
        TUrlProblem problem;
    };
    const TCase cases[] = {
        {u"", TUrlProblem::Empty},
        {u"   ", TUrlProblem::Empty},
        {u"http://h/\nhttp://g/", TUrlProblem::Control},
        {u"http://h/a\tb", TUrlProblem::Control},
        {u"http://h/a\x01b", TUrlProblem::Control},
        {u"http://h/a\x7f", TUrlProblem::Control},
        {u"http://ho st/f", TUrlProblem::Control},  // no server name has a blank
        {u"http://h:80 /f", TUrlProblem::Port},
        {u"mailto:a@example.com", TUrlProblem::Scheme},
        {u"file:///etc/passwd", TUrlProblem::Scheme},
        {u"example.com/f.zip", TUrlProblem::Scheme},
        {u"sftp://h/f", TUrlProblem::Scheme},
        {u"http://", TUrlProblem::NoHost},
        {u"http:///path", TUrlProblem::NoHost},
        {u"http://:80/f", TUrlProblem::NoHost},
        {u"ftp://user@/f", TUrlProblem::NoHost},
        {u"http://[]/f", TUrlProblem::NoHost},
        {u"http://127.0.0.1:99999/x", TUrlProblem::Port},
        {u"http://h:0/x", TUrlProblem::Port},
        {u"http://h:65536", TUrlProblem::Port},
        {u"http://h:80abc/x", TUrlProblem::Port},
        {u"ftp://user:pw@h:-21/f", TUrlProblem::Port},
        {u"http://[::1]:8o/f", TUrlProblem::Port},
        {u"http://[::1]x/f", TUrlProblem::Port},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(CheckUrl(c.url), c.problem) << NarrowFromWide(c.url);
        EXPECT_FALSE(UrlProblemText(c.problem).empty());
    }
    EXPECT_TRUE(UrlProblemText(TUrlProblem::None).empty());
    EXPECT_NE(UrlProblemText(TUrlProblem::Scheme).find(u"ftp://"), std::u16string::npos);
}

// Blanks around a URL (a paste with its line break) are dropped and blanks inside are
// written as %20, as browsers do: the engine downloads "http://h/a b.bin" fine.
TEST(UrlCheckTest, BlanksAreTrimmedAroundAndEncodedInside) {
    struct TCase {
        const char16_t* text;
        const char16_t* url;
    };
    const TCase cases[] = {
        {u"http://h/f.bin ", u"http://h/f.bin"},
        {u" \t http://h/f.bin\r\n", u"http://h/f.bin"},
        {u"http://h/a b.bin", u"http://h/a%20b.bin"},
        {u"  http://h/a  b?q=x y#p q ", u"http://h/a%20%20b?q=x%20y#p%20q"},
        {u"ftp://my user:pw@h/pub/x", u"ftp://my%20user:pw@h/pub/x"},
        {u"http://h/a%20b", u"http://h/a%20b"},  // already encoded: left alone
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(CheckUrl(c.text), TUrlProblem::None) << NarrowFromWide(c.text);
        EXPECT_EQ(NormalizeUrl(c.text), c.url) << NarrowFromWide(c.text);
    }
}

TEST(UrlCheckTest, FindsTheUrlsInDroppedText) {
    struct TCase {
        const char16_t* text;
        std::vector<std::u16string> urls;
    };
    const TCase cases[] = {
        // text/uri-list: CRLF lines, comments, a file URL that is no download
        {u"# from the browser\r\nhttp://h/a\r\nfile:///tmp/x\r\nhttps://h/b\r\n",
         {u"http://h/a", u"https://h/b"}},
        // plain text: words around the URLs, a URL twice
        {u"get http://h/a and ftp://g/b, then <http://h/a>.", {u"http://h/a", u"ftp://g/b"}},
        {u"  ftp://g/b\n", {u"ftp://g/b"}},
        {u"", {}},
        {u"no links here", {}},
        {u"#http://h/commented\nhttp://h/c", {u"http://h/c"}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(UrlsFromText(c.text), c.urls) << NarrowFromWide(c.text);
}

}  // namespace
}  // namespace orv
