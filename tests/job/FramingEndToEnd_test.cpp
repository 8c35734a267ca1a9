// Whole downloads through the flat interface against servers that frame their answers in every
// legal and some illegal ways: a download that ends SUCCESS holds exactly the server's file,
// or it does not end SUCCESS, and a refused answer leaves none of its bytes behind.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/Strings.h"
#include "io/HttpConnectConnector.h"
#include "orvanth.h"
#include "protocols/ChunkedDecoder.h"
#include "support/Downloads.h"
#include "support/EngineFixture.h"
#include "support/HttpTestServer.h"
#include "support/ProxyTestServer.h"
#include "support/TestData.h"
#include "support/TlsTestCertificates.h"
#include "support/TlsTestServer.h"

namespace orv {
namespace {

using namespace test;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

class FramingDownloadTest : public CEngineFixture {
protected:
    std::string Local(const std::string& name) { return folder.Path() + name; }
    // What a failed download left of the answer: the final file must not exist, and a
    // temporary file may only hold bytes the server sent as the file's own.
    void ExpectNothingOf(const std::string& name, const std::string& allowed = "") {
        EXPECT_FALSE(FileExists(Local(name))) << name;
        if (FileExists(Local(name + ".tmp"))) {
            EXPECT_TRUE(ReadFile(Local(name + ".tmp")) == allowed);
        }
    }
    // A file big and slow enough that more connections start before the first one is done.
    static THttpRoute SlowFile(uint32_t seed) {
        THttpRoute route;
        route.size = 2 * 1024 * 1024 + seed;
        route.seed = seed;
        route.dripBytes = 64 * 1024;
        route.dripDelayMs = 5;
        return route;
    }
    // Requests with a Range since the first `before` ones.
    int RangedSince(size_t before) {
        int ranged = 0;
        const auto requests = server.Requests();
        for (size_t i = before; i < requests.size(); ++i)
            ranged += requests[i].fields.count("Range") > 0 ? 1 : 0;
        return ranged;
    }
    CHttpTestServer server;
};

const std::string kBody = "hello world, framed";  // 19 bytes
const std::string kChunked = "5\r\nhello\r\ne\r\n world, framed\r\n0\r\n\r\n";

std::string Padded(size_t headSize, const std::string& fields) {
    const std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
    const std::string end = "\r\n" + fields + "\r\n";
    return start + std::string(headSize - start.size() - end.size(), 'p') + end;
}

struct THeadRow {
    const char* name;
    std::string raw;      // the server's bytes, exactly
    int32_t state;        // 3 SUCCESS, 4 FAILED
    int32_t error;
    std::string file;     // the saved file for SUCCESS
};

// Each row is served whole and then dripped.
TEST_F(FramingDownloadTest, HeadsAndFramingTable) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string bigTrailer = "X-T: " + std::string(CChunkedDecoder::kMaxExtras, 't');
    const THeadRow rows[] = {
        {"lower-length", ok + "content-length: 19\r\n\r\n" + kBody, 3, 0, kBody},
        {"lower-chunked", ok + "transfer-encoding: chunked\r\n\r\n" + kChunked, 3, 0, kBody},
        {"lower-chunked-with-length",
         ok + "transfer-encoding: chunked\r\ncontent-length: 19\r\n\r\n" + kChunked, 3, 0, kBody},
        {"lower-chunked-with-short-length",
         ok + "content-length: 4\r\ntransfer-encoding: chunked\r\n\r\n" + kChunked, 3, 0, kBody},
        {"upper-chunked", ok + "TRANSFER-ENCODING: CHUNKED\r\n\r\n" + kChunked, 3, 0, kBody},
        {"gzip-chunked", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n" + kChunked, 4,
         DL_ERR_HTTP_BAD_TRANSFER_CODING, ""},
        {"chunked-gzip", ok + "Transfer-Encoding: chunked, gzip\r\n\r\n" + kBody, 4,
         DL_ERR_HTTP_BAD_TRANSFER_CODING, ""},
        {"early-hints",
         "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n" + ok +
             "Content-Length: 19\r\n\r\n" + kBody,
         3, 0, kBody},
        {"continue-then-chunked",
         "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Transfer-Encoding: chunked\r\n\r\n" + kChunked, 3,
         0, kBody},
        {"switching-protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n" + kBody, 4,
         DL_ERR_HTTP_SWITCHING_PROTOCOLS, ""},
        {"head-10KB", Padded(10 * 1024, "Content-Length: 19\r\n") + kBody, 3, 0, kBody},
        {"head-70KB", Padded(70 * 1024, "Content-Length: 19\r\n") + kBody, 4,
         DL_ERR_BUFFER_TOO_SMALL, ""},
        {"trailers-over-cap",
         ok + "Transfer-Encoding: chunked\r\n\r\n" + kChunked.substr(0, kChunked.size() - 2) +
             bigTrailer + "\r\n\r\n",
         4, DL_ERR_HTTP_CHUNK_EXTRAS_TOO_LONG, ""},
        {"trailers-within-cap",
         ok + "Transfer-Encoding: chunked\r\n\r\n" + kChunked.substr(0, kChunked.size() - 2) +
             "X-Checksum: 42\r\n\r\n",
         3, 0, kBody},
    };
    for (const THeadRow& row : rows) {
        for (const bool dripped : {false, true}) {
            const std::string name = std::string(row.name) + (dripped ? "-drip" : "") + ".bin";
            SCOPED_TRACE(name);
            THttpRoute route;
            route.raw = row.raw;
            // One byte per write; the answers of tens of KiB in 61-byte writes.
            if (dripped) route.dripBytes = row.raw.size() > 16 * 1024 ? 61 : 1;
            server.SetRoute("/" + name, route);
            const TDownloadResult r = RunDownload({server.Url("/" + name), folder.Path(), name, 1});
            EXPECT_EQ(r.state, row.state) << "error " << r.error;
            EXPECT_EQ(r.error, row.error);
            if (row.state == DL_STATE_COMPLETED) {
                EXPECT_TRUE(ReadFile(Local(name)) == row.file);
            } else {
                // The chunk data before the trailer is the file's: it may stay in the .tmp.
                ExpectNothingOf(name, row.error == DL_ERR_HTTP_CHUNK_EXTRAS_TOO_LONG ? kBody : "");
            }
        }
    }
}

TEST_F(FramingDownloadTest, LowerCaseFieldsNameAndRedirect) {
    THttpRoute hop;
    hop.raw = "HTTP/1.1 302 Found\r\nlocation: /files/real.bin\r\ncontent-length: 0\r\n\r\n";
    server.SetRoute("/get?id=1", hop);
    THttpRoute target;
    target.size = 50000;
    target.seed = 4;
    target.lowerCaseNames = true;
    target.fields = {{"Content-Disposition", "attachment; filename=\"chosen.bin\""}};
    server.SetRoute("/files/real.bin", target);
    const TDownloadResult r = RunDownload({server.Url("/get?id=1"), folder.Path(), "", 1});
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(r.name, "chosen.bin");
    EXPECT_EQ(FileSha256(Local("chosen.bin")), Sha256Hex(CHttpTestServer::Entity(target)));
}

// Several connections against a server whose 206 answers are lower case, or come after a
// 100 Continue: every range is accepted and the file is exact.
TEST_F(FramingDownloadTest, MultiConnectionAnswersInAnyCase) {
    struct Case {
        const char* name;
        bool lower;
        std::string interim;
        bool dripHead;
    } cases[] = {
        {"lower", true, "", false},
        {"continue", false, "HTTP/1.1 100 Continue\r\n\r\n", false},
        {"lower-continue-drip", true, "HTTP/1.1 100 Continue\r\nx-a: b\r\n\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        THttpRoute route = SlowFile(8);
        route.lowerCaseNames = c.lower;
        route.interim = c.interim;
        route.dripHead = c.dripHead;
        const std::string name = std::string(c.name) + ".bin";
        server.SetRoute("/" + name, route);
        const size_t before = server.Requests().size();
        const TDownloadResult r = RunDownload({server.Url("/" + name), folder.Path(), name, 4});
        ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
        EXPECT_EQ(FileSha256(Local(name)), Sha256Hex(CHttpTestServer::Entity(route)));
        EXPECT_GT(RangedSince(before), 0) << "no second connection was used";
    }
}

// 206 answers that do not hold what was asked for are refused before a byte is written: the
// download ends SUCCESS with the exact file (the first connection's 200 carries it all), or
// FAILED with the refusal; never with bytes of a wrong answer.
TEST_F(FramingDownloadTest, WrongPartialAnswersNeverReachTheFile) {
    struct Case {
        const char* name;
        int64_t startDelta;
        int64_t totalDelta;
        bool contentRange;
        int32_t error;
    } cases[] = {
        {"wrong-start", 1, 0, true, DL_ERR_HTTP_RANGE_MISMATCH},
        {"wrong-total", 0, 1000, true, DL_ERR_SIZE_CHANGED},
        {"no-content-range", 0, 0, false, DL_ERR_HTTP_BAD_CONTENT_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        THttpRoute route = SlowFile(9);
        route.rangeStartDelta = c.startDelta;
        route.rangeTotalDelta = c.totalDelta;
        route.sendContentRange = c.contentRange;
        const std::string name = std::string(c.name) + ".bin";
        server.SetRoute("/" + name, route);
        const size_t before = server.Requests().size();
        const TDownloadResult r = RunDownload({server.Url("/" + name), folder.Path(), name, 4});
        if (r.state == DL_STATE_COMPLETED) {
            EXPECT_EQ(FileSha256(Local(name)), Sha256Hex(CHttpTestServer::Entity(route)));
        } else {
            EXPECT_EQ(r.state, DL_STATE_FAILED);
            EXPECT_EQ(r.error, c.error);
            EXPECT_FALSE(FileExists(Local(name)));
        }
        EXPECT_GT(RangedSince(before), 0)
            << "no range was asked for: the check was not exercised";
    }
}

// A server that answers every range with less than a sub-block makes no progress through
// range requests: connections that fail one after another without a byte arriving end the
// download after one round of the connection count, instead of being replaced for ever.
TEST_F(FramingDownloadTest, ShortPartialAnswersEndInsteadOfLooping) {
    THttpRoute route;
    route.size = 1024 * 1024;
    route.seed = 10;
    route.rangeCap = 1000;
    route.dripBytes = 20000;  // the whole file from byte 0 would take 2.6 s
    route.dripDelayMs = 50;
    server.SetRoute("/short.bin", route);
    DlSetRetryInterval(1);  // a failed range connection waits while the first one goes on
    const TDownloadResult r =
        RunDownload({server.Url("/short.bin"), folder.Path(), "short.bin", 2}, 30000);
    ASSERT_TRUE(r.state == DL_STATE_COMPLETED || r.state == DL_STATE_FAILED)
        << "still running: state " << r.state;
    if (r.state == DL_STATE_COMPLETED) {
        EXPECT_EQ(FileSha256(Local("short.bin")), Sha256Hex(CHttpTestServer::Entity(route)));
    } else {
        EXPECT_FALSE(FileExists(Local("short.bin")));
    }
    EXPECT_LT(server.Requests().size(), 40u);
}

// ---- TLS: a body without a length ends only with the server's closing record ---------------

class TlsFramingTest : public CEngineFixture {
protected:
    TlsFramingTest() : CEngineFixture(0) {}  // the TLS test server serves one connection
    void SetUp() override {
        CEngineFixture::SetUp();
        const std::u16string ca = WideFromNarrow(certificates.CaFile());
        DlSetTlsOptions(1, ca.data(), static_cast<int32_t>(ca.size()));
    }
    TDownloadResult Fetch(const std::string& answer, bool closeNotify, const std::string& name) {
        TTlsServerScript script;
        script.cert = certificates.Valid;
        script.expectEnd = "\r\n\r\n";
        script.answer = answer;
        script.closeNotify = closeNotify;
        CTlsTestServer server(script);
        const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/x";
        return RunDownload({url, folder.Path(), name, 1}, 20000);
    }
    CTlsTestCertificates certificates;
};

TEST_F(TlsFramingTest, CloseDelimitedBodyNeedsTheClosingRecord) {
    const std::string body = GenerateBytes(3, 0, 100000);
    const std::string closeDelimited = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    const std::string withLength =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string chunked = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n186a0\r\n" +
                                body + "\r\n0\r\n\r\n";
    struct Case {
        const char* name;
        const std::string* answer;
        bool closeNotify;
        int32_t state;
        int32_t error;
    } cases[] = {
        {"close-delimited-close-notify", &closeDelimited, true, 3, 0},
        {"close-delimited-bare-close", &closeDelimited, false, 4, DL_ERR_HTTP_TLS_TRUNCATED},
        // Many servers skip the record after a body whose end they announced: that is fine.
        {"length-bare-close", &withLength, false, 3, 0},
        {"chunked-bare-close", &chunked, false, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TDownloadResult r = Fetch(*c.answer, c.closeNotify, c.name);
        EXPECT_EQ(r.state, c.state) << r.error;
        EXPECT_EQ(r.error, c.error);
        if (c.state == DL_STATE_COMPLETED) {
            EXPECT_TRUE(ReadFile(folder.Path() + c.name) == body);
        } else {
            EXPECT_FALSE(FileExists(folder.Path() + c.name));
        }
    }
}

// ---- CONNECT: a proxy's 2xx that announces a body is refused --------------------------------

class ConnectFramingTest : public CEngineFixture {
protected:
    ConnectFramingTest() : CEngineFixture(0) {}  // the scripted proxy serves one connection
};

TEST_F(ConnectFramingTest, AnAnswerWithABodyIsRefusedAndNothingIsSaved) {
    const uint16_t target = ClosedPort();  // never reached: the proxy answers for it
    const std::string request =
        ComposeConnectRequest(TSockAddress("127.0.0.1", target), "", "");
    const std::string fake = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nEVIL!";
    struct Case {
        const char* name;
        std::string reply;
        bool drip;
        int32_t error;
    } cases[] = {
        {"length",
         "HTTP/1.1 200 Connection established\r\nContent-Length: " + std::to_string(fake.size()) +
             "\r\n\r\n" + fake,
         false, kErrHttpProxyBody},
        {"length-lower-drip", "HTTP/1.1 200 OK\r\ncontent-length: 44\r\n\r\n" + fake, true,
         kErrHttpProxyBody},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + fake, false,
         kErrHttpProxyBody},
        // Bytes after a head that announces nothing are the tunnel's: the TLS handshake to
        // the server refuses them.
        {"bytes-after-head", "HTTP/1.1 200 OK\r\n\r\n" + fake, false, DL_ERR_TLS_HANDSHAKE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // After its answer the proxy takes whatever comes until the client hangs up.
        CScriptedProxy proxy({Receive(request.size()), c.drip ? Drip(c.reply) : Send(c.reply),
                              Receive(1 << 20)});
        DlSetProxy(3, u"127.0.0.1", 9, proxy.Port());
        const std::string url = "https://127.0.0.1:" + std::to_string(target) + "/file.bin";
        const TDownloadResult r = RunDownload({url, folder.Path(), c.name, 1}, 20000);
        EXPECT_EQ(r.state, DL_STATE_FAILED);
        EXPECT_EQ(r.error, c.error);
        EXPECT_FALSE(FileExists(folder.Path() + c.name));
        if (FileExists(folder.Path() + c.name + ".tmp")) {
            EXPECT_EQ(FileSize(folder.Path() + c.name + ".tmp"), 0);
        }
        EXPECT_EQ(proxy.Transcript().substr(0, request.size()), request);
    }
}

}  // namespace
}  // namespace orv
