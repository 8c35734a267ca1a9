// CTlsStream over a real socket chain against an OpenSSL server on 127.0.0.1: handshakes cut
// up or broken off, data that arrives with the last handshake message, records of a large
// write, peer closes, client certificate requests, and certificate verification under the
// global TLS settings.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "api/EngineInstances.h"
#include "core/ErrorText.h"
#include "core/GlobalSettings.h"
#include "io/EventLoop.h"
#include "io/TcpStream.h"
#include "io/TlsStream.h"
#include "support/LoopHelpers.h"
#include "support/TlsTestCertificates.h"
#include "support/TlsTestServer.h"

namespace orv {
namespace {

using test::CTlsTestServer;
using test::RunOnLoop;
using test::TTlsServerScript;
using test::WaitFor;

// A client on the loop thread: opens a TLS chain, writes `request` once connected and reads
// everything that arrives.
class CTlsClient {
public:
    // Written once from OnConnected; when empty, nothing is written and the client only reads what
    // the server sends.
    std::string request;
    // Set only in OnConnected, so it stays false when the handshake never completes, as with a
    // client certificate request or a peer that closes mid-handshake.
    std::atomic<bool> connected{false};
    std::atomic<bool> closed{false};  // a Read gave IoDone with 0 bytes
    // Zero means no failure so far. OnFailed turns a zero code into -1, so any reported failure
    // still makes Done true.
    std::atomic<int> failedCode{0};
    // Holds a TIoResult stored as int. It stays -1 until ReadAll runs from OnConnected, so a test
    // can check what the very first Read returned.
    std::atomic<int> firstRead{-1};   // result of the Read made inside Connected

    // Builds and opens the TLS stream on the loop thread. The verify flag and CA file are read
    // from GlobalSettings at this moment, so a test must change the settings before calling Start.
    void Start(CEventLoop& loop, const std::string& host, uint16_t port) {
        RunOnLoop(loop, [&] {
            const TSockAddress target(host, port);
            m_stream = MakeTlsStream(MakeSocketChain(loop, target, EngineResolver()), target,
                                     TTlsOptions{GlobalSettings().GetTlsVerify(),
                                                 GlobalSettings().GetTlsCaFile()},
                                     loop);
            m_stream->Connected.Subscribe(this, &CTlsClient::OnConnected);
            m_stream->Readable.Subscribe(this, &CTlsClient::OnReadable);
            m_stream->Failed.Subscribe(this, &CTlsClient::OnFailed);
            // A failure reported directly by Open is recorded here; failures that happen later
            // arrive through the Failed handler.
            if (m_stream->Open() == IoFailed) failedCode = m_stream->GetError();
        });
    }
    // Releases the stream on the loop thread, where its handlers run. TearDown and NewClient call
    // this before the client or the loop goes away.
    void Destroy(CEventLoop& loop) {
        RunOnLoop(loop, [&] { m_stream.reset(); });
    }
    // Requires an earlier Start, since m_stream is dereferenced.
    // CloseBeforeTheHandshakeEndsSendsNothingMore uses it to cut a handshake short.
    void Close(CEventLoop& loop) {
        RunOnLoop(loop, [&] { m_stream->Close(); });
    }
    // The static_cast relies on MakeTlsStream having returned a CTlsStream. The tests call this
    // only inside RunOnLoop.
    CTlsStream& Tls() { return static_cast<CTlsStream&>(*m_stream); }
    // Returns a copy under the mutex, because the loop thread appends to m_received while the test
    // thread reads it.
    std::string Received() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_received;
    }
    // RunClient waits on this. Either an orderly end or any recorded failure counts as done.
    bool Done() { return closed || failedCode != 0; }

private:
    // Reads straight after writing, because data can arrive together with the last handshake
    // message; DataInTheLastHandshakeSegmentIsReadAtOnce checks that this first Read already
    // returns it.
    void OnConnected(CStream*) {
        connected = true;
        size_t written = 0;
        if (!request.empty() && m_stream->Write(request.data(), request.size(), written) != IoDone)
            failedCode = m_stream->GetError();
        ReadAll(true);
    }
    void OnReadable(CStream*) { ReadAll(false); }
    // Maps a zero code to -1 so that failedCode != 0 always marks a failure.
    void OnFailed(int code, CStream*) { failedCode = code != 0 ? code : -1; }

    // Keeps calling Read until it returns anything other than IoDone with bytes. IoDone with 0
    // bytes marks an orderly end, and IoFailed records the stream's error.
    void ReadAll(bool first) {
        char buffer[8192];
        for (;;) {
            size_t count = 0;
            const TIoResult result = m_stream->Read(buffer, sizeof buffer, count);
            // first is true only on the first pass of the first call from OnConnected, so
            // firstRead keeps that single result.
            if (first) firstRead = result;
            first = false;
            if (result == IoFailed) failedCode = m_stream->GetError();
            if (result == IoDone && count == 0) closed = true;
            // Stops on an end, a failure or any non-IoDone result; otherwise it drains another
            // buffer.
            if (result != IoDone || count == 0) return;
            // The lock is taken per chunk, so Received can interleave with a long read.
            std::lock_guard<std::mutex> hold(m_mutex);
            m_received.append(buffer, count);
        }
    }

    std::unique_ptr<CStream> m_stream;
    std::mutex m_mutex;
    std::string m_received;
};

// A single certificate set is shared by the whole suite. Each test gets its own running loop, with
// verification on and the test CA trusted by default.
class TlsStreamTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_certs = new test::CTlsTestCertificates(); }
    static void TearDownTestSuite() {
        delete s_certs;
        s_certs = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(m_loop.Start());
        GlobalSettings().SetTlsOptions(true, s_certs->CaFile());
    }
    void TearDown() override {
        // The client is destroyed before the loop stops, because Destroy runs its work on the loop
        // thread.
        m_client->Destroy(m_loop);
        m_loop.Stop();
        GlobalSettings().ResetForTesting();
        // Clearing the cache keeps a TLS context built under this test's settings out of the next
        // test.
        ResetTlsContextCache();
    }

    TTlsServerScript Script(const test::TTestCertificate& cert, int maxVersion = 0) {
        TTlsServerScript script;
        script.cert = cert;
        script.maxVersion = maxVersion;
        // Tests that need the plain close set closeNotify back to false themselves.
        script.closeNotify = true;  // an orderly end; the plain close has its own test
        return script;
    }
    // Connects to server and waits until the client is done (closed or failed).
    void RunClient(CTlsTestServer& server, const std::string& host = "127.0.0.1") {
        m_client->Start(m_loop, host, server.Port());
        // Being an ASSERT inside a void helper, a timeout fails the test but returns only from
        // RunClient.
        ASSERT_TRUE(WaitFor([&] { return m_client->Done(); }));
    }

    // A fresh client for the next connection of a test.
    void NewClient() {
        // The old stream is released before the replacement is made. Loops call this so every
        // iteration starts with fresh flags.
        m_client->Destroy(m_loop);
        m_client = std::make_unique<CTlsClient>();
    }

    static test::CTlsTestCertificates* s_certs;
    CEventLoop m_loop;
    std::unique_ptr<CTlsClient> m_client = std::make_unique<CTlsClient>();
};

test::CTlsTestCertificates* TlsStreamTest::s_certs = nullptr;

// ---- data paths -----------------------------------------------------------------------------

struct TVersionCase {
    const char* name;
    // An OpenSSL version constant passed on as the server script's maxVersion.
    int maxVersion;
};
// Lets gtest print a parameter by its name.
void PrintTo(const TVersionCase& c, std::ostream* os) { *os << c.name; }

class TlsVersionTest : public TlsStreamTest, public testing::WithParamInterface<TVersionCase> {};

// Every byte arrives either way; only the closing record makes the close an end; without it
// a reader cannot tell the end from a cut and the stream fails.
TEST_P(TlsVersionTest, RequestAndBulkResponseThenPeerClose) {
    // With a closing record the client ends with closed true and failedCode 0; with a plain close
    // it ends with kErrPeerClosed and closed false. The payload arrives complete in both cases.
    for (const bool closeNotify : {false, true}) {
        SCOPED_TRACE(closeNotify ? "closing record" : "plain close");
        TTlsServerScript script = Script(s_certs->Valid, GetParam().maxVersion);
        // 5 is the length of "GET /".
        script.expectBytes = 5;
        // 1 << 20 is 1048576 bytes, which is 128 of ReadAll's 8192-byte buffers.
        script.bulkBytes = 1 << 20;
        script.closeNotify = closeNotify;
        CTlsTestServer server(script);
        m_client->request = "GET /";
        RunClient(server);
        EXPECT_TRUE(m_client->connected);
        EXPECT_EQ(closeNotify, m_client->closed.load());
        EXPECT_EQ(closeNotify ? 0 : kErrPeerClosed, m_client->failedCode);
        // The comparison is a bool, so a mismatch does not print two megabyte strings.
        EXPECT_TRUE(CTlsTestServer::Pattern(1 << 20) == m_client->Received());
        ASSERT_TRUE(server.WaitFinished());
        EXPECT_EQ("GET /", server.Log().received);
        NewClient();
    }
}

TEST_P(TlsVersionTest, HandshakeSplitIntoSmallSegmentsCompletes) {
    TTlsServerScript script = Script(s_certs->Valid, GetParam().maxVersion);
    script.splitBytes = 40;
    // 2 is the length of "hi".
    script.expectBytes = 2;
    script.bulkBytes = 100;
    CTlsTestServer server(script);
    m_client->request = "hi";
    RunClient(server);
    EXPECT_EQ(0, m_client->failedCode);
    EXPECT_EQ(CTlsTestServer::Pattern(100), m_client->Received());
}

TEST_P(TlsVersionTest, ClientCertificateRequestFailsTheConnection) {
    TTlsServerScript script = Script(s_certs->Valid, GetParam().maxVersion);
    script.requestClientCert = true;
    CTlsTestServer server(script);
    RunClient(server);
    // The request is refused during the handshake, so Connected is never raised.
    EXPECT_FALSE(m_client->connected);
    EXPECT_EQ(kErrTlsClientCertificate, m_client->failedCode);
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsVersionTest,
                         testing::Values(TVersionCase{"Tls12", TLS1_2_VERSION},
                                         TVersionCase{"Tls13", TLS1_3_VERSION}),
                         [](const auto& info) { return std::string(info.param.name); });

// TLS 1.2 lets the server finish the handshake and send data in one segment; the data must
// be there for the first Read, without waiting for the network.
TEST_F(TlsStreamTest, DataInTheLastHandshakeSegmentIsReadAtOnce) {
    TTlsServerScript script = Script(s_certs->Valid, TLS1_2_VERSION);
    script.greeting = "220 welcome";
    CTlsTestServer server(script);
    RunClient(server);
    // IoDone on the Read made inside Connected means the greeting was already decrypted and did
    // not need another network wait.
    EXPECT_EQ(IoDone, m_client->firstRead);
    EXPECT_EQ("220 welcome", m_client->Received());
    EXPECT_TRUE(m_client->closed);
}

// 40000 plaintext bytes split as 16384 + 16384 + 7232, so the gap between the first and last
// record sizes must be 16384 - 7232 = 9152 bytes.
TEST_F(TlsStreamTest, LargeWriteGoesOutAsThreeFullSizeRecordsInOrder) {
    TTlsServerScript script = Script(s_certs->Valid, TLS1_2_VERSION);
    script.expectBytes = 40000;
    CTlsTestServer server(script);
    m_client->request = CTlsTestServer::Pattern(40000);
    RunClient(server);
    ASSERT_TRUE(server.WaitFinished());
    const test::TTlsServerLog log = server.Log();
    EXPECT_EQ(m_client->request, log.received);
    ASSERT_EQ(3u, log.appRecordSizes.size());
    // Same per-record overhead: 16384, 16384 and 7232 bytes of plaintext.
    EXPECT_EQ(log.appRecordSizes[0], log.appRecordSizes[1]);
    EXPECT_EQ(16384u - 7232u, log.appRecordSizes[0] - log.appRecordSizes[2]);
}

// ---- certificate verification -------------------------------------------------------------

struct TVerifyCase {
    const char* name;
    // A pointer to member that picks a certificate from the shared set, applied as
    // s_certs->*c.cert.
    test::TTestCertificate test::CTlsTestCertificates::*cert;
    const char* host;
    bool verify;
    // NoCa maps to an empty CA file path and BogusCa to BogusCaFile.
    enum { NoCa, TestCa, BogusCa } ca;
    int32_t code;      // expected failure, 0 for success
    const char* text;  // expected verification failure text
    // Empty when connecting by address, where the cases expect the server to have seen no name.
    const char* sni;   // server name the server must have seen on success
};

void PrintTo(const TVerifyCase& c, std::ostream* os) { *os << c.name; }

class TlsVerifyTest : public TlsStreamTest, public testing::WithParamInterface<TVerifyCase> {};

TEST_P(TlsVerifyTest, FollowsTheGlobalSettings) {
    const TVerifyCase& c = GetParam();
    const std::string caFile = c.ca == TVerifyCase::TestCa    ? s_certs->CaFile()
                               : c.ca == TVerifyCase::BogusCa ? s_certs->BogusCaFile()
                                                              : std::string();
    GlobalSettings().SetTlsOptions(c.verify, caFile);
    TTlsServerScript script = Script(s_certs->*c.cert);
    script.greeting = "ok";
    CTlsTestServer server(script);
    // Cleared on the loop thread before connecting, so a text left there by an earlier test cannot
    // match.
    RunOnLoop(m_loop, [] { SetLastTlsVerifyError(""); });
    RunClient(server, c.host);
    EXPECT_EQ(c.code, m_client->failedCode);
    std::string streamText, threadText;
    RunOnLoop(m_loop, [&] {
        // Both the stream's own text and the loop thread's last-error text must equal the expected
        // text.
        streamText = m_client->Tls().VerifyErrorText();
        threadText = LastTlsVerifyError();
    });
    EXPECT_EQ(c.text, streamText);
    EXPECT_EQ(c.text, threadText);
    // The payload and SNI are checked only for cases expected to succeed.
    if (c.code == 0) {
        EXPECT_EQ("ok", m_client->Received());
        ASSERT_TRUE(server.WaitFinished());
        EXPECT_EQ(c.sni, server.Log().sni);
    }
}

using TCerts = test::CTlsTestCertificates;
// Only UnreadableCaFile expects kErrTlsCredentials rather than kErrTlsCertificate, and every case
// with verification off expects success.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsVerifyTest,
    testing::Values(
        TVerifyCase{"ValidByAddress", &TCerts::Valid, "127.0.0.1", true, TVerifyCase::TestCa, 0,
                    "", ""},
        TVerifyCase{"ValidByNameSendsSni", &TCerts::Valid, "localhost", true, TVerifyCase::TestCa,
                    0, "", "localhost"},
        TVerifyCase{"UnknownCa", &TCerts::Valid, "127.0.0.1", true, TVerifyCase::NoCa,
                    kErrTlsCertificate, "unable to get local issuer certificate", ""},
        TVerifyCase{"Expired", &TCerts::Expired, "127.0.0.1", true, TVerifyCase::TestCa,
                    kErrTlsCertificate, "certificate has expired", ""},
        TVerifyCase{"SelfSigned", &TCerts::SelfSigned, "localhost", true, TVerifyCase::TestCa,
                    kErrTlsCertificate, "self-signed certificate", ""},
        TVerifyCase{"WrongHostByAddress", &TCerts::WrongHost, "127.0.0.1", true,
                    TVerifyCase::TestCa, kErrTlsCertificate,
                    "certificate does not match the host name", ""},
        TVerifyCase{"WrongHostByName", &TCerts::WrongHost, "localhost", true, TVerifyCase::TestCa,
                    kErrTlsCertificate, "certificate does not match the host name", ""},
        TVerifyCase{"OffAcceptsSelfSigned", &TCerts::SelfSigned, "127.0.0.1", false,
                    TVerifyCase::NoCa, 0, "", ""},
        TVerifyCase{"OffAcceptsExpired", &TCerts::Expired, "127.0.0.1", false, TVerifyCase::NoCa,
                    0, "", ""},
        TVerifyCase{"OffAcceptsWrongHost", &TCerts::WrongHost, "localhost", false,
                    TVerifyCase::NoCa, 0, "", "localhost"},
        TVerifyCase{"UnreadableCaFile", &TCerts::Valid, "127.0.0.1", true, TVerifyCase::BogusCa,
                    kErrTlsCredentials, "cannot load the CA file", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- broken handshakes ----------------------------------------------------------------------

TEST_F(TlsStreamTest, PeerClosingDuringTheHandshakeFails) {
    // Both faults must yield kErrPeerClosed before Connected. SCOPED_TRACE labels each pass with
    // the fault value.
    for (const auto fault : {TTlsServerScript::CloseAfterHello, TTlsServerScript::CloseMidFlight}) {
        SCOPED_TRACE(fault);
        TTlsServerScript script = Script(s_certs->Valid);
        script.fault = fault;
        CTlsTestServer server(script);
        RunClient(server);
        EXPECT_FALSE(m_client->connected);
        EXPECT_EQ(kErrPeerClosed, m_client->failedCode);
        NewClient();
    }
}

// Under Stall the server waits after the client hello. Closing then must put no further bytes on
// the wire, report no failure, and leave the stream in kIdle.
TEST_F(TlsStreamTest, CloseBeforeTheHandshakeEndsSendsNothingMore) {
    TTlsServerScript script = Script(s_certs->Valid);
    script.fault = TTlsServerScript::Stall;
    CTlsTestServer server(script);
    m_client->Start(m_loop, "127.0.0.1", server.Port());
    ASSERT_TRUE(WaitFor([&] { return server.HelloSeen(); }));
    m_client->Close(m_loop);
    ASSERT_TRUE(server.WaitFinished());
    EXPECT_EQ(0u, server.Log().bytesAfterHello);
    EXPECT_EQ(0, m_client->failedCode);
    // State is read inside RunOnLoop, on the loop thread.
    RunOnLoop(m_loop, [&] { EXPECT_EQ(CTlsStream::kIdle, m_client->Tls().State()); });
}

TEST_F(TlsStreamTest, ConnectFailureIsPassedUp) {
    uint16_t port = 0;
    {
        // The server is destroyed at the closing brace, so connecting to its port is expected to
        // be refused.
        CTlsTestServer closed(Script(s_certs->Valid));  // a port that was free a moment ago
        port = closed.Port();
    }
    m_client->Start(m_loop, "127.0.0.1", port);
    ASSERT_TRUE(WaitFor([&] { return m_client->Done(); }));
    // The socket error reaches failedCode unchanged as ECONNREFUSED.
    EXPECT_EQ(ECONNREFUSED, m_client->failedCode);
}

}  // namespace
}  // namespace orv
