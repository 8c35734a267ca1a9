// CHttpHead: the head structure shared by the CONNECT connector and the HTTP responses.
#include <gtest/gtest.h>

#include "io/HttpHead.h"

namespace orv {
namespace {

TEST(HttpHead, FieldNamesMatchWithoutRegardToCase) {
    CHttpHead head;
    // Holds the same field name twice in different case, and Via padded with spaces.
    ASSERT_TRUE(head.ParseHead("HTTP/1.1 200 OK\r\nX-One: a\r\nx-one: b\r\nVia:  p \r\n\r\n"));
    EXPECT_EQ(head.GetStatus(), 200);
    EXPECT_TRUE(head.HasField("X-ONE"));
    EXPECT_EQ(head.GetField("x-One"), "a");  // the first of its name
    EXPECT_EQ(head.GetField("via"), "p");    // trimmed
    // Both spellings of X-One are kept and counted under either spelling.
    EXPECT_EQ(head.GetFields().count("X-One"), 2u);
    EXPECT_FALSE(head.HasContentLength());
    // With no Content-Length field, the length reads as -1.
    EXPECT_EQ(head.GetContentLength(), -1);
}

struct THeadCase {
    friend void PrintTo(const THeadCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    const char* head;
    bool parses;
    // Checked only for rows that parse. The 0 in failing rows is not used.
    int64_t length;  // when it parses
};

class HttpHeadCases : public testing::TestWithParam<THeadCase> {};

TEST_P(HttpHeadCases, ParseAsExpected) {
    const THeadCase& c = GetParam();
    CHttpHead head;
    ASSERT_EQ(head.ParseHead(c.head), c.parses);
    if (c.parses) {
        EXPECT_EQ(head.GetContentLength(), c.length);
    }
}

// Failing rows: conflicting repeated lengths, a length followed by more text, a status line
// without a number, a field without a colon, and a head that never ends in a blank line.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpHeadCases,
    testing::Values(
        THeadCase{"Length", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", true, 12},
        THeadCase{"BareLineFeeds", "HTTP/1.0 200 OK\ncontent-length: 7\n\n", true, 7},
        THeadCase{"EqualRepeats",
                  "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nCONTENT-LENGTH: 5\r\n\r\n", true, 5},
        THeadCase{"DifferentRepeats",
                  "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 6\r\n\r\n", false, 0},
        THeadCase{"LengthWithGarbage", "HTTP/1.1 200 OK\r\nContent-Length: 5 5\r\n\r\n", false, 0},
        THeadCase{"NoStatusNumber", "HTTP/1.1 OK\r\n\r\n", false, 0},
        THeadCase{"FieldWithoutColon", "HTTP/1.1 200 OK\r\nnonsense\r\n\r\n", false, 0},
        THeadCase{"StatusLineAlone", "HTTP/1.1 200 OK\r\n", false, 0}),
    [](const testing::TestParamInfo<THeadCase>& info) { return std::string(info.param.name); });

// Returns the whole field value including the "Basic " prefix. Even an empty user and password
// give a value.
TEST(HttpHead, BasicCredentials) {
    EXPECT_EQ(BasicCredentials("bob", "s3cret"), "Basic Ym9iOnMzY3JldA==");
    EXPECT_EQ(BasicCredentials("", ""), "Basic Og==");
}

}  // namespace
}  // namespace orv
