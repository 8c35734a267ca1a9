#include "protocols/HttpResponse.h"

#include <gtest/gtest.h>

#include <string>

#include "protocols/HttpResultCodes.h"

namespace orv {
namespace {

// Builds a head from header lines, each ended with "\r\n", plus the empty line.
std::string Head(const std::string& statusLine, std::initializer_list<std::string> fields = {}) {
    std::string head = statusLine + "\r\n";
    for (const auto& field : fields) head += field + "\r\n";
    return head + "\r\n";
}

TEST(HttpResponseParse, StatusLineAloneHasNoFields) {
    CHttpResponse r;
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    ASSERT_TRUE(r.Parse(head.data(), head.size()));
    EXPECT_EQ(r.GetStatus(), 200);
    EXPECT_TRUE(r.GetFields().empty());
    EXPECT_EQ(r.GetHeadText(), head);
    EXPECT_EQ(r.GetContentLength(), -1);
    EXPECT_EQ(r.GetEntityLength(), -1);
    EXPECT_FALSE(r.IsChunked());
}

TEST(HttpResponseParse, BareLineFeedsParseLikeCrLf) {
    CHttpResponse crlf, lf;
    ASSERT_TRUE(crlf.Parse("HTTP/1.1 206 Partial\r\nContent-Length: 5\r\nX: y\r\n\r\n"));
    ASSERT_TRUE(lf.Parse("HTTP/1.1 206 Partial\nContent-Length: 5\nX: y\n\n"));
    EXPECT_EQ(lf.GetStatus(), crlf.GetStatus());
    EXPECT_EQ(lf.GetFields(), crlf.GetFields());
    EXPECT_EQ(lf.GetContentLength(), 5);
}

TEST(HttpResponseParse, MalformedHeads) {
    const char* heads[] = {
        "",
        "HTTP/1.1 200 OK\r\n",                         // no empty line
        "HTTP/1.1 200 OK\r\n\r\nbody",                 // does not end with the empty line
        "HTTP/1.1\r\n\r\n",                            // no status
        "HTTP/1.1 OK\r\n\r\n",                         // status not a number
        "HTTP/1.1 99999999999 OK\r\n\r\n",             // status out of range
        "HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 1 2\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 6\r\n\r\n",
    };
    for (const char* head : heads) {
        CHttpResponse r;
        EXPECT_FALSE(r.Parse(head)) << head;
    }
}

// An unusable Content-Range does not spoil the head (a 416 carries "bytes */1234"); the
// client refuses a 206 without a usable one.
TEST(HttpResponseParse, UnusableContentRangesAreNotRanges) {
    const char* values[] = {"bytes */1234", "bytes 0-499", "none", "bytes 5-4/10",
                            "bytes 0-10/10", "items 0-4/10", "0-4/10", "bytes 0-4/x"};
    for (const char* value : values) {
        CHttpResponse r;
        ASSERT_TRUE(r.Parse(Head("HTTP/1.1 206 Partial", {std::string("Content-Range: ") + value})))
            << value;
        EXPECT_FALSE(r.HasContentRange()) << value;
        EXPECT_EQ(r.GetRangeFirst(), -1) << value;
        EXPECT_EQ(r.GetEntityLength(), -1) << value;
    }
}

TEST(HttpResponseParse, RepeatedEqualContentLengthsAreOneLength) {
    CHttpResponse r;
    ASSERT_TRUE(r.Parse(Head("HTTP/1.1 200 OK", {"Content-Length: 7", "content-length: 7"})));
    EXPECT_EQ(r.GetContentLength(), 7);
}

TEST(HttpResponseParse, ContentLengthForms) {
    const std::pair<const char*, int64_t> cases[] = {
        {"12", 12}, {"+12", 12}, {"-1", -1}, {"0", 0}, {"9223372036854775807", INT64_MAX}};
    for (const auto& [value, expected] : cases) {
        CHttpResponse r;
        ASSERT_TRUE(r.Parse(Head("HTTP/1.1 200 OK", {std::string("Content-Length:  ") + value})))
            << value;
        EXPECT_EQ(r.GetContentLength(), expected) << value;
    }
}

TEST(HttpResponseParse, ContentRangeWinsForEntityLength) {
    CHttpResponse r;
    ASSERT_TRUE(r.Parse(Head("HTTP/1.1 206 Partial Content",
                             {"Content-Length: 500", "Content-Range: bytes 0-499/1234"})));
    EXPECT_EQ(r.GetRangeFirst(), 0);
    EXPECT_EQ(r.GetRangeLast(), 499);
    EXPECT_EQ(r.GetRangeTotal(), 1234);
    EXPECT_EQ(r.GetContentLength(), 500);
    EXPECT_EQ(r.GetEntityLength(), 1234);

    CHttpResponse lengthOnly;
    ASSERT_TRUE(lengthOnly.Parse(Head("HTTP/1.1 200 OK", {"Content-Length: 500"})));
    EXPECT_EQ(lengthOnly.GetEntityLength(), 500);
    CHttpResponse negative;
    ASSERT_TRUE(negative.Parse(Head("HTTP/1.1 200 OK", {"Content-Length: -7"})));
    EXPECT_EQ(negative.GetEntityLength(), -1);
}

TEST(HttpResponseParse, FileNameFromContentDisposition) {
    const std::pair<std::string, std::string> cases[] = {
        {"attachment; filename=\"a b.zip\"", "a b.zip"},
        {"attachment; filename=x.zip; size=3", "x.zip"},
        {"attachment; filename='q.zip'", "q.zip"},
        {"attachment; filename=\"unterminated.zip", "unterminated.zip"},
        {"attachment; filename=  sp.zip  ", "sp.zip"},
        {"attachment; filename=", ""},
        {"attachment; FILENAME=x.zip", ""},
        {"inline", ""},
        {"attachment; filename*=UTF-8''%E4%B8%AD%20a.zip; filename=\"fallback.zip\"",
         "\xe4\xb8\xad a.zip"},
        {"attachment; filename=\"fallback.zip\"; FileName*=utf-8'en'%C3%A9.txt", "\xc3\xa9.txt"},
        {"attachment; filename*=ISO-8859-1''%E9t%E9.txt", "\xc3\xa9t\xc3\xa9.txt"},
        {"attachment; filename*=UTF-8''%E9.txt", "\xc3\xa9.txt"},  // invalid UTF-8: Latin-1
        {"attachment; filename*=KOI8-R''%E9.txt; filename=f.zip", "f.zip"},
        {"attachment; filename*=broken; filename=f.zip", "f.zip"},
        {"attachment; filename*=UTF-8''; filename=f.zip", "f.zip"},
    };
    for (const auto& [value, expected] : cases) {
        CHttpResponse r;
        ASSERT_TRUE(r.Parse(Head("HTTP/1.1 200 OK", {"Content-Disposition: " + value}))) << value;
        EXPECT_EQ(r.GetFileName(), expected) << value;
    }
}

TEST(HttpResponseParse, LastContentDispositionWithANameWins) {
    CHttpResponse r;
    ASSERT_TRUE(r.Parse(Head("HTTP/1.1 200 OK", {"Content-Disposition: attachment; filename=a",
                                                 "Content-Disposition: attachment; filename=b",
                                                 "Content-Disposition: inline"})));
    EXPECT_EQ(r.GetFileName(), "b");
}

TEST(HttpResponseParse, LocationAndChunked) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"location: /x", "/x", false},
        {"Location: http://h/y", "http://h/y", false},
        {"LOCATION: /x", "/x", false},
        {"Transfer-Encoding: gzip, chunked", "", false},
        {"Transfer-Encoding: identity", "", false},
        {"transfer-encoding: chunked", "", true},
        {"TRANSFER-ENCODING: Chunked", "", true},
    };
    for (const auto& [field, location, chunked] : cases) {
        CHttpResponse r;
        ASSERT_TRUE(r.Parse(Head("HTTP/1.1 302 Found", {field}))) << field;
        EXPECT_EQ(r.GetLocation(), location) << field;
        EXPECT_EQ(r.IsChunked(), chunked) << field;
    }
}

TEST(HttpResponseParse, FieldsAreTrimmedAndRepeatsKeepOrder) {
    CHttpResponse r;
    ASSERT_TRUE(r.Parse(Head("HTTP/1.0 200 OK", {" Set-Cookie :\ta=1 ", "Server: s:1",
                                                 "Set-Cookie: b=2", "Empty:"})));
    EXPECT_EQ(r.GetSetCookies(), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(r.GetField("Server"), "s:1");
    EXPECT_EQ(r.GetField("server"), "s:1");
    EXPECT_EQ(r.GetField("SET-COOKIE"), "a=1");
    EXPECT_TRUE(r.HasField("Empty"));
    EXPECT_FALSE(r.HasField("Missing"));
    EXPECT_EQ(r.GetFields().size(), 4u);
}

TEST(HttpResponseParse, ReparseResetsEverything) {
    CHttpResponse r;
    ASSERT_TRUE(r.Parse(Head("HTTP/1.1 301 Moved", {"Location: /a", "Content-Length: 3",
                                                    "Transfer-Encoding: chunked"})));
    ASSERT_TRUE(r.Parse(Head("HTTP/1.1 200 OK")));
    EXPECT_EQ(r.GetLocation(), "");
    EXPECT_EQ(r.GetContentLength(), -1);
    EXPECT_FALSE(r.IsChunked());
    EXPECT_TRUE(r.GetFields().empty());
}

TEST(HttpResponseClassify, Table) {
    const std::tuple<int32_t, bool, int32_t> cases[] = {
        {100, false, kHttpUnexpectedStatus},
        {101, false, kHttpSwitchingProtocols},
        {103, true, kHttpUnexpectedStatus},
        {200, false, kHttpOk},
        {206, false, kHttpOk},
        {200, true, kHttpRangeIgnored},
        {206, true, kHttpOk},
        {301, false, kHttpRedirect},
        {304, true, kHttpRedirect},
        {404, false, kHttpClientError},
        {416, true, kHttpClientError},
        {503, false, kHttpServerError},
        {0, false, kHttpUnexpectedStatus},
        {99, false, kHttpUnexpectedStatus},
        {600, false, kHttpUnexpectedStatus},
        {-200, false, kHttpUnexpectedStatus},
    };
    for (const auto& [status, range, expected] : cases) {
        EXPECT_EQ(ClassifyHttpStatus(status, range), expected) << status << " " << range;
    }
    CHttpResponse r;
    ASSERT_TRUE(r.Parse("HTTP/1.1 200 OK\n\n"));
    EXPECT_EQ(r.Classify(true), kHttpRangeIgnored);
}

}  // namespace
}  // namespace orv
