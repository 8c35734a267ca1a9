// Where a response body ends and which bytes it holds: the Transfer-Encoding list, the
// Content-Range of a 206, field names in any case, interim 1xx heads, the head size limit, and
// the CHttpClient's verdict on exact server bytes (sent whole and one byte per write).
#include <gtest/gtest.h>

#include <cctype>

#include "core/ErrorText.h"
#include "protocols/ChunkedDecoder.h"
#include "protocols/HttpFraming.h"
#include "protocols/HttpResponse.h"
#include "protocols/HttpResultCodes.h"
#include "protocols/ProtocolText.h"
#include "support/HttpClientRun.h"
#include "support/HttpTestServer.h"

namespace orv {
namespace {

using test::THttpRoute;
using test::THttpRunResult;

// ---- the parsers --------------------------------------------------------------------------

TEST(TransferCodings, FramingOfEveryList) {
    const std::pair<const char*, TTransferFraming> cases[] = {
        {"chunked", TTransferFraming::Chunked},
        {"Chunked", TTransferFraming::Chunked},
        {"CHUNKED", TTransferFraming::Chunked},
        {" \tchunked ", TTransferFraming::Chunked},
        {", chunked,", TTransferFraming::Chunked},  // empty list elements do not count
        {"gzip, chunked", TTransferFraming::Unsupported},
        {"chunked, gzip", TTransferFraming::Unsupported},
        {"chunked, chunked", TTransferFraming::Unsupported},
        {"identity", TTransferFraming::Unsupported},
        {"x-custom", TTransferFraming::Unsupported},
        {"chunked;ext=1", TTransferFraming::Unsupported},
        {"chunked ; q=1", TTransferFraming::Unsupported},
        {"", TTransferFraming::Unsupported},
        {" , ", TTransferFraming::Unsupported},
        {"chun ked", TTransferFraming::Unsupported},
        {"\"chunked\"", TTransferFraming::Unsupported},
        {"chunked\x01", TTransferFraming::Unsupported},
    };
    for (const auto& [value, framing] : cases) {
        std::vector<std::string> codings;
        const bool ok = ParseTransferCodings(value, codings);
        EXPECT_EQ(TransferFramingOf(true, ok, codings), framing) << "[" << value << "]";
    }
    EXPECT_EQ(TransferFramingOf(false, true, {}), TTransferFraming::None);
}

TEST(TransferCodings, ListsAreLowerCasedInOrder) {
    std::vector<std::string> codings;
    EXPECT_TRUE(ParseTransferCodings("GZip , ,Chunked;A=B", codings));
    EXPECT_EQ(codings, (std::vector<std::string>{"gzip", "chunked;a=b"}));
    EXPECT_FALSE(ParseTransferCodings("a b, chunked", codings));
    EXPECT_EQ(codings.back(), "chunked");
}

TEST(ContentRange, Forms) {
    struct Case {
        const char* value;
        bool usable;
        int64_t first, last, total;
    } cases[] = {
        {"bytes 0-499/1234", true, 0, 499, 1234},
        {"BYTES 100-199/200", true, 100, 199, 200},
        {"  bytes   7-7/8  ", true, 7, 7, 8},
        {"bytes 0-9/*", true, 0, 9, -1},
        {"bytes=0-9/10", true, 0, 9, 10},
        {"bytes 0 - 9 / 10", true, 0, 9, 10},
        {"bytes */1234", false, 0, 0, 0},
        {"bytes 0-499", false, 0, 0, 0},
        {"bytes 5-4/10", false, 0, 0, 0},
        {"bytes 0-10/10", false, 0, 0, 0},
        {"bytes -1-4/10", false, 0, 0, 0},
        {"bytes +1-4/10", false, 0, 0, 0},
        {"bytes 0x1-4/10", false, 0, 0, 0},
        {"items 0-4/10", false, 0, 0, 0},
        {"0-4/10", false, 0, 0, 0},
        {"bytes0-4/10", false, 0, 0, 0},
        {"bytes 0-4/10/20", false, 0, 0, 0},
        {"bytes 1/2-3", false, 0, 0, 0},
        {"bytes 0-4/99999999999999999999", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto range = ParseContentRange(c.value);
        ASSERT_EQ(range.has_value(), c.usable) << "[" << c.value << "]";
        if (!range) continue;
        EXPECT_EQ(range->first, c.first) << c.value;
        EXPECT_EQ(range->last, c.last) << c.value;
        EXPECT_EQ(range->total, c.total) << c.value;
    }
}

// ---- field names in any case --------------------------------------------------------------

TEST(HttpResponseNames, EveryFieldTheEngineReadsIsFoundInAnyCase) {
    for (const bool lower : {false, true}) {
        const auto name = [lower](std::string text) {
            if (lower) text = ToLowerAscii(text);
            else
                for (size_t i = 0; i < text.size(); i += 2)  // mIxEd case
                    text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
            return text;
        };
        const std::string head = "HTTP/1.1 206 Partial\r\n" + name("Content-Length") + ": 10\r\n" +
                                 name("Content-Range") + ": bytes 5-14/20\r\n" +
                                 name("Content-Disposition") + ": attachment; filename=a.zip\r\n" +
                                 name("Location") + ": /next\r\n" + name("Set-Cookie") +
                                 ": s=1\r\n" + name("Content-Encoding") + ": gzip\r\n" +
                                 name("Connection") + ": close\r\n\r\n";
        CHttpResponse r;
        ASSERT_TRUE(r.Parse(head)) << head;
        EXPECT_EQ(r.GetContentLength(), 10) << head;
        EXPECT_TRUE(r.HasContentRange()) << head;
        EXPECT_EQ(r.GetRangeFirst(), 5) << head;
        EXPECT_EQ(r.GetEntityLength(), 20) << head;
        EXPECT_EQ(r.GetFileName(), "a.zip") << head;
        EXPECT_EQ(r.GetLocation(), "/next") << head;
        EXPECT_EQ(r.GetSetCookies(), std::vector<std::string>{"s=1"}) << head;
        EXPECT_EQ(r.GetField("Content-Encoding"), "gzip") << head;
        EXPECT_EQ(r.GetField("CONNECTION"), "close") << head;
    }
}

TEST(HttpResponseNames, TransferEncodingFramesTheBodyNotTheLength) {
    CHttpResponse r;
    ASSERT_TRUE(r.Parse("HTTP/1.1 200 OK\r\ncontent-length: 3\r\ntransfer-encoding: Chunked\r\n"
                        "\r\n"));
    EXPECT_TRUE(r.IsChunked());
    EXPECT_EQ(r.GetBodyLength(), -1);
    EXPECT_EQ(r.GetEntityLength(), -1);
    // Several fields make one list, in order.
    ASSERT_TRUE(r.Parse("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\ntransfer-encoding: "
                        "chunked\r\n\r\n"));
    EXPECT_EQ(r.GetTransferFraming(), TTransferFraming::Unsupported);
    // No body at all for 204 and 304.
    ASSERT_TRUE(r.Parse("HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n"));
    EXPECT_EQ(r.GetBodyLength(), 0);
}

// ---- the client on exact server bytes -----------------------------------------------------

class HttpFramingTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(loop.Start());
        ASSERT_TRUE(server.IsListening());
    }
    void TearDown() override { loop.Stop(); }

    // The route answers with raw; dripped: one byte per write (61 for the answers of tens of
    // KiB that test the size limits, which would take seconds byte by byte).
    THttpRunResult Run(const std::string& raw, bool dripped, int64_t offset = 0,
                       int64_t knownTotal = -1) {
        THttpRoute route;
        route.raw = raw;
        if (dripped) route.dripBytes = raw.size() > 16 * 1024 ? 61 : 1;
        server.SetRoute("/r", route);
        test::THttpRunOptions options;
        options.knownTotal = knownTotal;
        return test::RunHttpClient(loop, test::MakeRequest(server.Url("/r"), offset), offset,
                                   test::LoopbackFactory(server.Port()), options);
    }

    CEventLoop loop;
    test::CHttpTestServer server;
};

const std::string kBody = "hello world";
const std::string kChunked = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";

std::string Padded(const std::string& status, size_t headSize, const std::string& fields) {
    const std::string start = status + "\r\nX-Pad: ";
    const std::string end = "\r\n" + fields + "\r\n";
    return start + std::string(headSize - start.size() - end.size(), 'p') + end;
}

struct TRawCase {
    const char* name;
    std::string raw;
    int64_t offset;      // where the request starts (a Range is sent when not 0)
    int64_t knownTotal;  // the size the download knows, -1 when none
    int32_t error;       // 0: accepted and ended cleanly
    std::string body;    // what the owner receives (for a failure: nothing at all)
};

std::vector<TRawCase> RawCases() {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string partial = "HTTP/1.1 206 Partial Content\r\n";
    const std::string bigTrailer = "X-T: " + std::string(CChunkedDecoder::kMaxExtras, 't');
    return {
        {"LowerCaseLength", ok + "content-length: 11\r\n\r\n" + kBody + "TAIL", 0, -1, 0, kBody},
        {"UpperCaseLength", ok + "CONTENT-LENGTH: 11\r\n\r\n" + kBody + "TAIL", 0, -1, 0, kBody},
        {"LowerCaseChunked", ok + "transfer-encoding: chunked\r\n\r\n" + kChunked, 0, -1, 0,
         kBody},
        {"MixedCaseChunkedValue", ok + "Transfer-Encoding: ChUnKeD\r\n\r\n" + kChunked, 0, -1, 0,
         kBody},
        {"ChunkedWinsOverShortLength",
         ok + "content-length: 3\r\ntransfer-encoding: chunked\r\n\r\n" + kChunked, 0, -1, 0,
         kBody},
        {"ChunkedWinsOverLongLength",
         ok + "Transfer-Encoding: chunked\r\nContent-Length: 500\r\n\r\n" + kChunked, 0, -1, 0,
         kBody},
        {"ChunkedInTwoFields",
         ok + "Transfer-Encoding: \r\ntransfer-encoding: chunked\r\n\r\n" + kChunked, 0, -1, 0,
         kBody},
        {"GzipThenChunked", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n" + kChunked, 0, -1,
         kHttpBadTransferCoding, ""},
        {"ChunkedThenGzip", ok + "Transfer-Encoding: chunked, gzip\r\n\r\n" + kBody, 0, -1,
         kHttpBadTransferCoding, ""},
        {"ChunkedTwice", ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" +
                             kChunked, 0, -1, kHttpBadTransferCoding, ""},
        {"Identity", ok + "Transfer-Encoding: identity\r\nContent-Length: 11\r\n\r\n" + kBody, 0,
         -1, kHttpBadTransferCoding, ""},
        {"LengthsThatDisagree", ok + "Content-Length: 11\r\ncontent-length: 12\r\n\r\n" + kBody, 0,
         -1, kHttpMalformedHead, ""},
        {"EarlyHintsThenOk",
         "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\nSet-Cookie: h=1\r\n\r\n" +
             ok + "Content-Length: 11\r\n\r\n" + kBody, 0, -1, 0, kBody},
        {"ContinueProcessingThenOk",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + ok +
             "Content-Length: 11\r\n\r\n" + kBody, 0, -1, 0, kBody},
        {"ContinueThenPartial",
         "HTTP/1.1 100 Continue\r\n\r\n" + partial + "Content-Range: bytes 6-10/11\r\n"
             "Content-Length: 5\r\n\r\nworld", 6, 11, 0, "world"},
        {"SwitchingProtocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n" + kBody,
         0, -1, kHttpSwitchingProtocols, ""},
        {"InterimThenNothing", "HTTP/1.1 100 Continue\r\n\r\n", 0, -1, kErrPeerClosed, ""},
        {"EndlessInterims", [] {
             std::string many;
             while (many.size() <= 64 * 1024) many += "HTTP/1.1 100 Continue\r\n\r\n";
             return many;
         }(), 0, -1, kErrBufferTooSmall, ""},
        {"PartialAsAsked",
         partial + "content-range: bytes 6-10/11\r\ncontent-length: 5\r\n\r\nworld", 6, 11, 0,
         "world"},
        {"PartialChunked", partial + "Content-Range: bytes 6-10/11\r\n"
             "Transfer-Encoding: chunked\r\n\r\n5\r\nworld\r\n0\r\n\r\n", 6, 11, 0, "world"},
        {"PartialChunkedLongerThanItsRange", partial + "Content-Range: bytes 6-7/11\r\n"
             "Transfer-Encoding: chunked\r\n\r\n5\r\nworld\r\n0\r\n\r\n", 6, 11, 0, "wo"},
        {"PartialCloseDelimitedEndsWithItsRange",
         partial + "Content-Range: bytes 6-8/11\r\n\r\nworld", 6, 11, 0, "wor"},
        {"PartialUnknownSizeAcceptsAnyTotal",
         partial + "Content-Range: bytes 6-10/11\r\nContent-Length: 5\r\n\r\nworld", 6, -1, 0,
         "world"},
        {"PartialWrongStart",
         partial + "Content-Range: bytes 5-10/11\r\nContent-Length: 6\r\n\r\n world", 6, 11,
         kHttpRangeMismatch, ""},
        {"PartialWrongTotal",
         partial + "Content-Range: bytes 6-10/12\r\nContent-Length: 5\r\n\r\nworld", 6, 11,
         kErrSizeChanged, ""},
        {"PartialUnknownTotalForAKnownSize",
         partial + "Content-Range: bytes 6-10/*\r\nContent-Length: 5\r\n\r\nworld", 6, 11,
         kErrSizeChanged, ""},
        {"PartialWithoutContentRange", partial + "Content-Length: 5\r\n\r\nworld", 6, 11,
         kHttpBadContentRange, ""},
        {"PartialWithUnusableContentRange",
         partial + "Content-Range: bytes */11\r\nContent-Length: 5\r\n\r\nworld", 6, 11,
         kHttpBadContentRange, ""},
        {"PartialLengthDisagreesWithRange",
         partial + "Content-Range: bytes 6-10/11\r\nContent-Length: 4\r\n\r\nworl", 6, 11,
         kHttpBadContentRange, ""},
        {"PartialToARequestWithoutRange",
         partial + "Content-Range: bytes 6-10/11\r\nContent-Length: 5\r\n\r\nworld", 0, -1,
         kHttpRangeMismatch, ""},
        {"HeadOf10KB", Padded("HTTP/1.1 200 OK", 10 * 1024, "Content-Length: 11\r\n") + kBody, 0,
         -1, 0, kBody},
        {"HeadOf64KiB", Padded("HTTP/1.1 200 OK", 64 * 1024, "Content-Length: 11\r\n") + kBody, 0,
         -1, 0, kBody},
        {"HeadOf70KB", Padded("HTTP/1.1 200 OK", 70 * 1024, "Content-Length: 11\r\n") + kBody, 0,
         -1, kErrBufferTooSmall, ""},
        {"TrailersOverTheCap",
         ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n" + bigTrailer + "\r\n\r\n",
         0, -1, kHttpChunkExtrasTooLong, "hello"},
        {"TrailersWithinTheCap",
         ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n", 0, -1, 0,
         "hello"},
        {"NoContent", "HTTP/1.1 204 No Content\r\n\r\nJUNK", 0, -1, 0, ""},
    };
}

TEST_F(HttpFramingTest, ServerBytesGiveTheirVerdict) {
    for (const TRawCase& c : RawCases()) {
        for (const bool dripped : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dripped ? " (dripped)" : ""));
            const THttpRunResult r = Run(c.raw, dripped, c.offset, c.knownTotal);
            ASSERT_TRUE(r.finished);
            EXPECT_EQ(r.error, c.error) << ErrorText(r.error);
            EXPECT_EQ(r.cleanEnd, c.error == 0);
            EXPECT_EQ(r.body, c.body);
            // A refused head never hands out a byte.
            if (c.body.empty() && c.error != 0) {
                EXPECT_FALSE(r.accepted && r.bodySize > 0);
            }
        }
    }
}

// The cookies of an interim head are not the final answer's.
TEST_F(HttpFramingTest, ResponseFieldsAreTheFinalHeadsOnly) {
    const THttpRunResult r = Run("HTTP/1.1 103 Early Hints\r\nLocation: /early\r\n\r\n"
                                 "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                                 false);
    EXPECT_TRUE(r.cleanEnd);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.location, "");
}

}  // namespace
}  // namespace orv
