// CHttpClient against the fault-injecting test server: bodies of every framing and coding,
// how a body ends (cleanly or cut), ranges, the head size limit and the status classes.
#include <gtest/gtest.h>

#include <thread>

#include "core/ErrorText.h"
#include "protocols/ContentDecoder.h"
#include "protocols/HttpResultCodes.h"
#include "support/HttpClientRun.h"
#include "support/HttpTestServer.h"
#include "support/MemoryStream.h"
#include "support/TestData.h"

namespace orv {
namespace {

using test::THttpRoute;
using test::THttpRunResult;

// Each test gets its own event loop and test server. The loop is started in SetUp and stopped in
// TearDown, so every run happens between them.
class HttpClientTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(loop.Start());
        ASSERT_TRUE(server.IsListening());
    }
    void TearDown() override { loop.Stop(); }

    // The offset goes into the request's Range and also to the runner as the expected start of the
    // body.
    THttpRunResult Fetch(const std::string& target, int64_t offset = 0,
                         const std::map<std::string, std::string>& extra = {}) {
        return test::RunHttpClient(loop, test::MakeRequest(server.Url(target), offset, extra),
                                   offset, test::LoopbackFactory(server.Port()));
    }
    // Always uses the path /r, so each call replaces the route set by the previous one.
    THttpRunResult Serve(const THttpRoute& route, int64_t offset = 0,
                         const std::map<std::string, std::string>& extra = {}) {
        server.SetRoute("/r", route);
        return Fetch("/r", offset, extra);
    }

    CEventLoop loop;
    test::CHttpTestServer server;
};

// The body is generated from seed 11. CHttpTestServer::Entity(route) gives the bytes the client
// must end up with.
THttpRoute Generated(int64_t size) {
    THttpRoute route;
    route.size = size;
    route.seed = 11;
    return route;
}

// Allowing a coding in the request is what makes the client decode it. Without this header the
// coded bytes pass through as they are (see GzipIsNotDecodedUnlessTheRequestAskedForIt).
const std::map<std::string, std::string> kGzip = {{"Accept-Encoding", "gzip, deflate"}};

// Bodies that must arrive complete, with a clean end.
struct TBodyCase {
    friend void PrintTo(const TBodyCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    THttpRoute route;
    std::map<std::string, std::string> extra;
};

// Takes the route by value and returns the changed copy. A captureless lambda converts to the
// function pointer, so each table entry stays a single expression.
THttpRoute With(THttpRoute route, void (*change)(THttpRoute&)) {
    change(route);
    return route;
}

class HttpClientBodies : public HttpClientTest, public testing::WithParamInterface<TBodyCase> {};

// The body is compared with the decoded entity, so it must match whatever the framing and coding
// on the wire were.
TEST_P(HttpClientBodies, ArriveCompleteAndEndCleanly) {
    const TBodyCase& c = GetParam();
    const THttpRunResult r = Serve(c.route, 0, c.extra);
    EXPECT_TRUE(r.accepted);
    EXPECT_TRUE(r.cleanEnd) << "error " << r.error;
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.body == test::CHttpTestServer::Entity(c.route)) << r.body.size();
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpClientBodies,
    testing::Values(
        TBodyCase{"ContentLength", Generated(300000), {}},
        TBodyCase{"EmptyContentLength", Generated(0), {}},
        TBodyCase{"CloseDelimited",
                  With(Generated(300000), [](THttpRoute& r) { r.sendLength = false; }), {}},
        TBodyCase{"Chunked", With(Generated(300000), [](THttpRoute& r) { r.chunked = true; }),
                  {}},
        TBodyCase{"ChunkedWithTrailer", With(Generated(5), [](THttpRoute& r) {
                      r.chunked = true;
                      r.trailer = "X-Checksum: 1\r\n";
                  }), {}},
        TBodyCase{"Gzip", With(Generated(200000), [](THttpRoute& r) {
                      r.coding = THttpRoute::Gzip;
                  }), kGzip},
        TBodyCase{"XGzipChunked", With(Generated(200000), [](THttpRoute& r) {
                      r.coding = THttpRoute::Gzip;
                      r.codingName = "x-gzip";
                      r.chunked = true;
                  }), kGzip},
        TBodyCase{"DeflateCloseDelimited", With(Generated(200000), [](THttpRoute& r) {
                      r.coding = THttpRoute::Deflate;
                      r.sendLength = false;
                  }), kGzip},
        TBodyCase{"RawDeflateAsDeflate", With(Generated(200000), [](THttpRoute& r) {
                      r.coding = THttpRoute::RawDeflate;
                  }), kGzip},
        TBodyCase{"LowerCaseNamesUpperCaseCoding", With(Generated(200000), [](THttpRoute& r) {
                      r.coding = THttpRoute::Gzip;
                      r.codingName = "GZip";
                      r.chunked = true;
                      r.lowerCaseNames = true;
                  }), kGzip},
        TBodyCase{"SlowDrip", With(Generated(20000), [](THttpRoute& r) {
                      r.dripBytes = 1500;
                      r.dripDelayMs = 1;
                      r.chunked = true;
                  }), {}}),
    [](const testing::TestParamInfo<TBodyCase>& info) { return info.param.name; });

// Without Accept-Encoding the client hands on the gzip bytes unchanged. The expectation holds
// because GzipCompress here and the server produce the same stream.
TEST_F(HttpClientTest, GzipIsNotDecodedUnlessTheRequestAskedForIt) {
    THttpRoute route = Generated(5000);
    route.coding = THttpRoute::Gzip;
    const THttpRunResult r = Serve(route);
    EXPECT_TRUE(r.cleanEnd);
    EXPECT_EQ(r.body, test::GzipCompress(test::CHttpTestServer::Entity(route)));
}

// Any transfer coding list other than a lone chunked is refused at the head, before a single body
// byte is delivered.
TEST_F(HttpClientTest, TransferCodingOtherThanPlainChunkedIsRefused) {
    THttpRoute route;
    route.rawHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n";
    route.body = "5\r\nhello\r\n0\r\n\r\n";
    const THttpRunResult r = Serve(route);
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.error, kHttpBadTransferCoding);
    EXPECT_EQ(r.body, "");
}

// Bodies that are cut or reset: never a clean end.
struct TCutCase {
    friend void PrintTo(const TCutCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    THttpRoute route;
    std::map<std::string, std::string> extra;
    // The case passes with any nonzero error when this is 0. Resets use 0 because the socket error
    // they produce can vary.
    int32_t error;  // 0: any failure
};

class HttpClientCuts : public HttpClientTest, public testing::WithParamInterface<TCutCase> {};

TEST_P(HttpClientCuts, FailInsteadOfEndingCleanly) {
    const TCutCase& c = GetParam();
    const THttpRunResult r = Serve(c.route, 0, c.extra);
    // A reset may also destroy the head still unread in the socket: then the head fails.
    if (c.route.end != THttpRoute::EndReset) {
        EXPECT_TRUE(r.accepted);
    }
    EXPECT_FALSE(r.cleanEnd);
    EXPECT_TRUE(r.failed);
    if (c.error != 0) {
        EXPECT_EQ(r.error, c.error);
    }
    // Even a case that takes any failure must carry a nonzero code.
    EXPECT_NE(r.error, 0);
}

// Works on a copy. EndClose is the default, an orderly close at the cut.
THttpRoute Cut(THttpRoute route, int64_t at, THttpRoute::TEnd end = THttpRoute::EndClose) {
    route.cutAt = at;
    route.end = end;
    return route;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpClientCuts,
    testing::Values(
        TCutCase{"ChunkedCutBetweenChunks",
                 Cut(With(Generated(5000), [](THttpRoute& r) { r.chunked = true; }), 1007), {},
                 kErrPeerClosed},
        TCutCase{"ChunkedCutBeforeLastChunk",
                 Cut(With(Generated(1000), [](THttpRoute& r) { r.chunked = true; }), 1007), {},
                 kErrPeerClosed},
        TCutCase{"ChunkedCutInsideData",
                 Cut(With(Generated(5000), [](THttpRoute& r) { r.chunked = true; }), 2500), {},
                 kErrPeerClosed},
        TCutCase{"ContentLengthCut", Cut(Generated(300000), 150000), {}, kErrPeerClosed},
        TCutCase{"GzipCut", Cut(With(Generated(200000), [](THttpRoute& r) {
                     r.coding = THttpRoute::Gzip;
                     r.sendLength = false;
                 }), 5000), kGzip, kErrInflate},
        TCutCase{"CloseDelimitedReset",
                 Cut(With(Generated(300000), [](THttpRoute& r) { r.sendLength = false; }), 1000,
                     THttpRoute::EndReset), {}, 0},
        TCutCase{"ChunkedReset",
                 Cut(With(Generated(300000), [](THttpRoute& r) { r.chunked = true; }), 1000,
                     THttpRoute::EndReset), {}, 0}),
    [](const testing::TestParamInfo<TCutCase>& info) { return info.param.name; });

TEST_F(HttpClientTest, OrderlyCloseOfCloseDelimitedBodyIsCleanEnd) {
    // Without a length there is nothing to tell a cut from the end: the close is the end.
    THttpRoute route = Cut(Generated(10000), 4000);
    route.sendLength = false;
    const THttpRunResult r = Serve(route);
    EXPECT_TRUE(r.cleanEnd);
    EXPECT_EQ(r.body, test::CHttpTestServer::Entity(route, 0, 4000));
    EXPECT_EQ(r.totalLength, -1);
}

TEST_F(HttpClientTest, SendsTheComposedRequestExactly) {
    // The route is registered percent-encoded while the URL holds a literal space. The client must
    // send the encoded target, byte for byte what request.Serialize() gives, with offset 5 as
    // "bytes=5-".
    server.SetRoute("/a%20b.zip?x=1", Generated(10));
    const CHttpRequest request = test::MakeRequest(server.Url("/a b.zip?x=1"), 5);
    const THttpRunResult r = test::RunHttpClient(loop, request, 5,
                                                 test::LoopbackFactory(server.Port()));
    EXPECT_TRUE(r.cleanEnd);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].raw, request.Serialize());
    EXPECT_EQ(server.Requests()[0].fields["Range"], "bytes=5-");
}

TEST_F(HttpClientTest, RangeAnsweredWith206StartsAtTheOffset) {
    const THttpRoute route = Generated(100000);
    const THttpRunResult r = Serve(route, 40000);
    EXPECT_TRUE(r.cleanEnd);
    EXPECT_EQ(r.status, 206);
    // The total comes from the 206 response's range total, not from the 60000 bytes received.
    EXPECT_EQ(r.totalLength, 100000);
    EXPECT_TRUE(r.body == test::CHttpTestServer::Entity(route, 40000));
}

TEST_F(HttpClientTest, IgnoredRangeFailsWithRangeIgnored) {
    THttpRoute route = Generated(100000);
    // The server ignores Range and answers 200 with the whole entity. The client does not accept
    // it as a body that starts at 40000.
    route.honourRanges = false;
    const THttpRunResult r = Serve(route, 40000);
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.error, kHttpRangeIgnored);
    EXPECT_EQ(r.status, 200);
}

TEST_F(HttpClientTest, ReportsTheServersTotalWhenItDiffers) {
    THttpRoute route = Generated(100000);
    // The server claims a total 7 bytes larger than the entity, and the client reports the
    // server's 100007 as it stands.
    route.rangeTotalDelta = 7;
    const THttpRunResult r = Serve(route, 100);
    EXPECT_TRUE(r.cleanEnd);
    EXPECT_EQ(r.totalLength, 100007);
}

// Pads X-Pad so the whole head, including the final blank line, is exactly size bytes. The fixed
// parts take 24 + 23 = 47 bytes, so size must exceed 47.
std::string HeadOfSize(size_t size) {
    const std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
    const std::string end = "\r\nContent-Length: 2\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'p') + end;
}

TEST_F(HttpClientTest, HeadOfExactly64KiBIsAccepted) {
    THttpRoute route;
    // The head is exactly at the limit: padding of kMaxHead - 47 bytes is still read in full.
    route.rawHead = HeadOfSize(CHttpExchange::kMaxHead);
    route.body = "ok";
    const THttpRunResult r = Serve(route);
    EXPECT_TRUE(r.cleanEnd);
    EXPECT_EQ(r.body, "ok");
}

TEST_F(HttpClientTest, HeadOfOneByteMoreFails) {
    THttpRoute route;
    route.rawHead = HeadOfSize(CHttpExchange::kMaxHead + 1);
    route.body = "ok";
    const THttpRunResult r = Serve(route);
    EXPECT_FALSE(r.accepted);
    // One byte past the limit and the head fails with kErrBufferTooSmall before any body is read.
    EXPECT_EQ(r.error, kErrBufferTooSmall);
}

struct THeadCase {
    friend void PrintTo(const THeadCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string head;
    int32_t error;
};

class HttpClientHeads : public HttpClientTest, public testing::WithParamInterface<THeadCase> {};

TEST_P(HttpClientHeads, AreRefusedWithTheirCode) {
    THttpRoute route;
    route.rawHead = GetParam().head;
    route.body = "body";
    const THttpRunResult r = Serve(route);
    EXPECT_FALSE(r.accepted);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, GetParam().error);
}

// Covers the status classes (3xx, 4xx, 5xx, and 600 outside them all), a field line without a
// colon, and a close before the blank line that ends the head.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpClientHeads,
    testing::Values(
        THeadCase{"Redirect", "HTTP/1.1 301 Moved\r\nLocation: /x\r\n\r\n", kHttpRedirect},
        THeadCase{"NotFound", "HTTP/1.1 404 Not Found\r\n\r\n", kHttpClientError},
        THeadCase{"ServerError", "HTTP/1.1 503 Busy\r\n\r\n", kHttpServerError},
        THeadCase{"StatusOutOfRange", "HTTP/1.1 600 Odd\r\n\r\n", kHttpUnexpectedStatus},
        THeadCase{"Malformed", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", kHttpMalformedHead},
        THeadCase{"ClosedInsideHead", "HTTP/1.1 200 OK\r\nX: y\r\n", kErrPeerClosed}),
    [](const testing::TestParamInfo<THeadCase>& info) { return info.param.name; });

TEST_F(HttpClientTest, HeadWithBareLineFeedsIsAccepted) {
    THttpRoute route;
    // Lines ended by a bare LF alone, with no CR, are still taken as a valid head.
    route.rawHead = "HTTP/1.1 200 OK\nContent-Length: 3\n\n";
    route.body = "abc";
    const THttpRunResult r = Serve(route);
    EXPECT_TRUE(r.cleanEnd);
    EXPECT_EQ(r.body, "abc");
}

TEST_F(HttpClientTest, ResetBeforeTheHeadFails) {
    server.SetRoute("/r", Generated(10));
    // Only the first connection fails. The second fetch ends cleanly, so the failure does not
    // stick to the client side or the server.
    server.FailConnection(1);
    const THttpRunResult first = Fetch("/r");
    EXPECT_TRUE(first.failed);
    EXPECT_NE(first.error, 0);
    const THttpRunResult second = Fetch("/r");
    EXPECT_TRUE(second.cleanEnd);
}

TEST_F(HttpClientTest, RefusedConnectionFailsWithTheSocketCode) {
    // The port belongs to a server destroyed at the end of the block, so nothing listens on it.
    // The client passes the socket's ECONNREFUSED through as its error.
    uint16_t port = 0;
    {
        test::CHttpTestServer gone;
        port = gone.Port();
    }
    const THttpRunResult r = test::RunHttpClient(
        loop, test::MakeRequest("http://127.0.0.1/x"), 0, test::LoopbackFactory(port));
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, ECONNREFUSED);
}

TEST_F(HttpClientTest, NoChainForTheUrlFailsAtOpen) {
    const THttpRunResult r = test::RunHttpClient(
        loop, test::MakeRequest("http://127.0.0.1/x"), 0,
        [](CEventLoop&, const CUrl&) { return std::unique_ptr<CStream>(); });
    EXPECT_EQ(r.open, IoFailed);
    EXPECT_EQ(r.error, kErrNoProtocolClient);
}

TEST_F(HttpClientTest, ManyClientsAtOnce) {
    const THttpRoute route = With(Generated(200000), [](THttpRoute& r) { r.chunked = true; });
    server.SetRoute("/r", route);
    const std::string expected = test::Sha256Hex(test::CHttpTestServer::Entity(route));
    std::vector<std::thread> threads;
    std::vector<THttpRunResult> results(8);
    // Eight threads run fetches at once on the same loop. Each writes only its own result slot,
    // and the joins come before the results are read.
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = Fetch("/r"); });
    for (std::thread& thread : threads) thread.join();
    for (const THttpRunResult& r : results) {
        EXPECT_TRUE(r.cleanEnd);
        EXPECT_EQ(r.sha256, expected);
    }
    // Each fetch opened a connection of its own, 8 in all.
    EXPECT_EQ(server.Connections(), 8);
}

TEST_F(HttpClientTest, ServerStopsCleanlyWithAStalledConnection) {
    // After 1000 bytes the server stops sending but keeps the connection open. The 300 ms timeout
    // ends the run, and the server must then shut down in TearDown with that connection still
    // stalled.
    THttpRoute route = Cut(Generated(100000), 1000, THttpRoute::EndStall);
    server.SetRoute("/r", route);
    test::THttpRunOptions options;
    options.timeout = std::chrono::milliseconds(300);
    const THttpRunResult r = test::RunHttpClient(loop, test::MakeRequest(server.Url("/r")), 0,
                                                 test::LoopbackFactory(server.Port()), options);
    EXPECT_FALSE(r.finished);  // a stalled body neither ends nor fails by itself
}

// The head is read in large pieces rather than byte by byte; the body bytes that come in the
// same piece are the start of the body, whatever its framing.
TEST_F(HttpClientTest, BodyBytesThatArriveWithTheHeadAreKept) {
    // 3000 bytes is 0xbb8, the chunk size written in the chunked case.
    const std::string entity = test::GenerateBytes(5, 0, 3000);
    struct Case {
        const char* name;
        std::string response;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + entity},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nbb8\r\n" + entity +
                        "\r\n0\r\n\r\n"},
        {"close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + entity},
    };
    for (const Case& c : cases) {
        size_t reads = 0;
        // Each case gets a memory stream that counts its Read calls into the shared reads counter.
        // The count is checked after the run.
        TStreamFactory factory = [&](CEventLoop&, const CUrl&) -> std::unique_ptr<CStream> {
            class CCounted : public test::CMemoryStream {
            public:
                CCounted(std::string data, size_t& reads)
                    : CMemoryStream(std::move(data)), m_reads(reads) {}
                TIoResult Read(void* buffer, size_t size, size_t& read) override {
                    ++m_reads;
                    return CMemoryStream::Read(buffer, size, read);
                }

            private:
                size_t& m_reads;
            };
            return std::make_unique<CCounted>(c.response, reads);
        };
        const THttpRunResult r = test::RunHttpClient(
            loop, test::MakeRequest("http://127.0.0.1/x"), 0, factory);
        EXPECT_TRUE(r.cleanEnd) << c.name << " error " << r.error;
        EXPECT_TRUE(r.body == entity) << c.name << " " << r.body.size();
        // One read for the head (and the start of the body), not one per head byte.
        EXPECT_LT(reads, 12u) << c.name;
    }
}

}  // namespace
}  // namespace orv
