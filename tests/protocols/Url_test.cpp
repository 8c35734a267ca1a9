#include "protocols/Url.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

struct TParseCase {
    const char* text;
    TUrlScheme scheme;
    const char* host;
    uint16_t port;
    const char* path;
    const char* directory;
    const char* fileName;
    const char* user;
    const char* password;
};

class UrlParseTest : public ::testing::TestWithParam<TParseCase> {};

TEST_P(UrlParseTest, FillsEveryField) {
    const TParseCase& c = GetParam();
    CUrl url;
    ASSERT_TRUE(url.Parse(c.text));
    EXPECT_EQ(url.Text, c.text);
    EXPECT_EQ(url.Scheme, c.scheme);
    EXPECT_EQ(url.Host, c.host);
    EXPECT_EQ(url.Port, c.port);
    EXPECT_EQ(url.Path, c.path);
    EXPECT_EQ(url.Directory, c.directory);
    EXPECT_EQ(url.FileName, c.fileName);
    EXPECT_EQ(url.UserName, c.user);
    EXPECT_EQ(url.Password, c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlParseTest,
    ::testing::Values(
        TParseCase{"http://host", SchemeHttp, "host", 80, "/", "/", "", "", ""},
        TParseCase{"https://h:8443/a/b.zip?x=1", SchemeHttps, "h", 8443, "/a/b.zip?x=1", "/a/",
                   "b.zip?x=1", "", ""},
        TParseCase{"ftp://me%40mail.test:p%41ss@files.test/pub/", SchemeFtp, "files.test", 21,
                   "/pub/", "/pub/", "", "me@mail.test", "pAss"},
        TParseCase{"ftp://user:@h/", SchemeFtp, "h", 21, "/", "/", "", "user", ""},
        TParseCase{"ftp://user@h/", SchemeFtp, "h", 21, "/", "/", "", "user", ""},
        TParseCase{"http://h:/x", SchemeHttp, "h", 80, "/x", "/", "x", "", ""},
        TParseCase{"https://h:/x", SchemeHttps, "h", 443, "/x", "/", "x", "", ""},
        TParseCase{"http://h:65535/x", SchemeHttp, "h", 65535, "/x", "/", "x", "", ""},
        // The login ends at the last "@" before the first "/", "?" or "#".
        TParseCase{"http://h/a@b", SchemeHttp, "h", 80, "/a@b", "/", "a@b", "", ""},
        TParseCase{"http://h/get?mail=a@b.org", SchemeHttp, "h", 80, "/get?mail=a@b.org", "/",
                   "get?mail=a@b.org", "", ""},
        TParseCase{"http://h/@scope/pkg", SchemeHttp, "h", 80, "/@scope/pkg", "/@scope/", "pkg",
                   "", ""},
        TParseCase{"http://h?to=a@b", SchemeHttp, "h", 80, "/?to=a@b", "/", "?to=a@b", "", ""},
        TParseCase{"http://h#a@b", SchemeHttp, "h", 80, "/", "/", "", "", ""},
        TParseCase{"http://u:p@h:81/x@y?z=@", SchemeHttp, "h", 81, "/x@y?z=@", "/", "x@y?z=@",
                   "u", "p"},
        TParseCase{"http://a@b:c@d@h/f", SchemeHttp, "h", 80, "/f", "/", "f", "a@b", "c@d"},
        TParseCase{"http://u@h?q", SchemeHttp, "h", 80, "/?q", "/", "?q", "u", ""},
        // Scheme names are matched without regard to case.
        TParseCase{"HTTP://h/", SchemeHttp, "h", 80, "/", "/", "", "", ""},
        TParseCase{"HtTpS://h/x", SchemeHttps, "h", 443, "/x", "/", "x", "", ""},
        TParseCase{"FTP://h/x", SchemeFtp, "h", 21, "/x", "/", "x", "", ""},
        TParseCase{" \t\nhttp://h/d/f#frag", SchemeHttp, "h", 80, "/d/f", "/d/", "f", "", ""},
        TParseCase{"http://h/d/f?q=1#frag/x", SchemeHttp, "h", 80, "/d/f?q=1", "/d/", "f?q=1", "",
                   ""},
        TParseCase{"http://h/q?u=/a/b", SchemeHttp, "h", 80, "/q?u=/a/b", "/q?u=/a/", "b", "",
                   ""},
        TParseCase{"gopher://h:70/", SchemeOther, "h", 70, "/", "/", "", "", ""}));

TEST(UrlParse, RejectsTextThatIsNoUrl) {
    // No host: never handed to a name lookup.
    for (const char* text : {"http://u@", "h/x", "http://", "", "://", "http:///x",
                             "http://:80/x", "http://user@/x", "http://u:p@:81/x", "ftp:///f",
                             "https://?q", "http://#f", "http://@/x", "HTTP:///x",
                             // A port that is no port would send the request elsewhere.
                             "http://h:abc/x", "http://h:70000/x", "http://h:65616/x",
                             "http://h:81abc/x", "http://h:-1/x", "http://h:+80/x",
                             "http://h: 80/x", "http://h:0/x"}) {
        CUrl url;
        EXPECT_FALSE(url.Parse(text)) << text;
        EXPECT_EQ(url.Text, text);
        EXPECT_FALSE(IsValidUrl(text)) << text;
    }
    EXPECT_TRUE(IsValidUrl("http://h"));
}

TEST(UrlParse, SurvivesControlBytesAndLongText) {
    const std::string nasty("ht\0tp://\x01h\r\n:8/\xff\x00x", 18);
    CUrl url;
    EXPECT_TRUE(url.Parse(nasty));
    EXPECT_EQ(url.Text, nasty);

    const std::string longUrl = "http://h/" + std::string(1 << 20, 'a') + "?" +
                                std::string(1 << 20, 'b');
    ASSERT_TRUE(url.Parse(longUrl));
    EXPECT_EQ(url.Path.size(), longUrl.size() - 8);
    EXPECT_EQ(FileNameFromUrl(longUrl).size(), size_t{1} << 20);
}

TEST(UrlPorts, DefaultPortPerScheme) {
    EXPECT_EQ(DefaultPort(SchemeHttp), 80);
    EXPECT_EQ(DefaultPort(SchemeHttps), 443);
    EXPECT_EQ(DefaultPort(SchemeFtp), 21);
    EXPECT_EQ(DefaultPort(SchemeOther), 0);
}

struct TEscapeCase {
    const char* input;
    bool reserved;
    const char* expected;
};

TEST(UrlEscape, Table) {
    const TEscapeCase cases[] = {
        {"/a b/%41{x}", false, "/a%20b/%41%7bx%7d"},
        {"/a?b=c", false, "/a?b=c"},
        {"/a?b=c", true, "%2fa%3fb%3dc"},
        {"%", false, "%25"},
        {"%4", false, "%254"},
        {"%zz", false, "%25zz"},
        {"%4a%4A", false, "%4a%4A"},
        {"<>#\"|\\^[]`~", false, "%3c%3e%23%22%7c%5c%5e%5b%5d%60%7e"},
        {"\x01\x1f\x7f", false, "%01%1f%7f"},
        {"\x80\xff\xe4", false, "\x80\xff\xe4"},
        {";/?:@&=+$,", true, "%3b%2f%3f%3a%40%26%3d%2b%24%2c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UrlEscape(c.input, c.reserved), c.expected) << c.input;
    }
    EXPECT_EQ(UrlEscape(std::string("a\0b", 3), false), "a%00b");
}

TEST(UrlUnescape, Table) {
    const std::pair<const char*, std::string> cases[] = {
        {"%41%62", "Ab"},  {"%4a%4A", "JJ"}, {"a+b", "a+b"}, {"%", "%"},
        {"%4", "%4"},      {"%g1", "%g1"},   {"%00", std::string(1, '\0')},
        {"%E4%B8%AD", "\xe4\xb8\xad"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(UrlUnescape(input), expected) << input;
}

TEST(UrlEscape, RoundTripsThroughUnescape) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(UrlUnescape(UrlEscape(all, true)), all);
}

TEST(FileNameFromUrl, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://h:8443/a/b.zip?x=1", "b.zip"},
        {"http://h/get?mail=a@b.org", "get"},
        {"http://h/@scope/pkg", "pkg"},
        {"http://h/%E4%B8%AD.txt", "\xe4\xb8\xad.txt"},
        {"http://h/%E4.txt", "\xc3\xa4.txt"},  // not UTF-8: byte 0xE4 read as Latin-1
        {"http://h/%F0%9F%98%80.bin", "\xf0\x9f\x98\x80.bin"},
        {"http://h/a%20b.zip", "a b.zip"},
        {"http://h/dir/", ""},
        {"http://h", ""},
        {"http://h/?x=1", ""},
        {"no url", ""},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(FileNameFromUrl(url), expected) << url;
}

}  // namespace
}  // namespace orv
