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
    std::string request;
    std::atomic<bool> connected{false};
    std::atomic<bool> closed{false};  // a Read gave IoDone with 0 bytes
    std::atomic<int> failedCode{0};
    std::atomic<int> firstRead{-1};   // result of the Read made inside Connected

    void Start(CEventLoop& loop, const std::string& host, uint16_t port) {
        RunOnLoop(loop, [&] {
            const TSockAddress target(host, port);
            m_stream = MakeTlsStream(MakeSocketChain(loop, target), target, loop);
            m_stream->Connected.Subscribe(this, &CTlsClient::OnConnected);
            m_stream->Readable.Subscribe(this, &CTlsClient::OnReadable);
            m_stream->Failed.Subscribe(this, &CTlsClient::OnFailed);
            if (m_stream->Open() == IoFailed) failedCode = m_stream->GetError();
        });
    }
    void Destroy(CEventLoop& loop) {
        RunOnLoop(loop, [&] { m_stream.reset(); });
    }
    void Close(CEventLoop& loop) {
        RunOnLoop(loop, [&] { m_stream->Close(); });
    }
    CTlsStream& Tls() { return static_cast<CTlsStream&>(*m_stream); }
    std::string Received() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_received;
    }
    bool Done() { return closed || failedCode != 0; }

private:
    void OnConnected(CStream*) {
        connected = true;
        size_t written = 0;
        if (!request.empty() && m_stream->Write(request.data(), request.size(), written) != IoDone)
            failedCode = m_stream->GetError();
        ReadAll(true);
    }
    void OnReadable(CStream*) { ReadAll(false); }
    void OnFailed(int code, CStream*) { failedCode = code != 0 ? code : -1; }

    void ReadAll(bool first) {
        char buffer[8192];
        for (;;) {
            size_t count = 0;
            const TIoResult result = m_stream->Read(buffer, sizeof buffer, count);
            if (first) firstRead = result;
            first = false;
            if (result == IoFailed) failedCode = m_stream->GetError();
            if (result == IoDone && count == 0) closed = true;
            if (result != IoDone || count == 0) return;
            std::lock_guard<std::mutex> hold(m_mutex);
            if (getenv("DISCARD")) { m_received.resize(1); continue; }
            m_received.append(buffer, count);
        }
    }

    std::unique_ptr<CStream> m_stream;
    std::mutex m_mutex;
    std::string m_received;
};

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
        m_client->Destroy(m_loop);
        m_loop.Stop();
        GlobalSettings().ResetForTesting();
        ResetTlsContextCache();
    }

    TTlsServerScript Script(const test::TTestCertificate& cert, int maxVersion = 0) {
        TTlsServerScript script;
        script.cert = cert;
        script.maxVersion = maxVersion;
        return script;
    }
    // Connects to server and waits until the client is done (closed or failed).
    void RunClient(CTlsTestServer& server, const std::string& host = "127.0.0.1") {
        m_client->Start(m_loop, host, server.Port());
        ASSERT_TRUE(WaitFor([&] { return m_client->Done(); }));
    }

    // A fresh client for the next connection of a test.
    void NewClient() {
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
    int maxVersion;
};
class TlsVersionTest : public TlsStreamTest, public testing::WithParamInterface<TVersionCase> {};

TEST_P(TlsVersionTest, RequestAndBulkResponseThenPeerClose) {
    for (const bool closeNotify : {false, true}) {
        SCOPED_TRACE(closeNotify ? "closing record" : "plain close");
        TTlsServerScript script = Script(s_certs->Valid, GetParam().maxVersion);
        script.expectBytes = 5;
        script.bulkBytes = 1 << 20;
        script.closeNotify = closeNotify;
        CTlsTestServer server(script);
        m_client->request = "GET /";
        RunClient(server);
        EXPECT_TRUE(m_client->connected);
        EXPECT_TRUE(m_client->closed);
        EXPECT_EQ(0, m_client->failedCode);
        EXPECT_TRUE(CTlsTestServer::Pattern(1 << 20) == m_client->Received());
        ASSERT_TRUE(server.WaitFinished());
        EXPECT_EQ("GET /", server.Log().received);
        NewClient();
    }
}

TEST_P(TlsVersionTest, HandshakeSplitIntoSmallSegmentsCompletes) {
    TTlsServerScript script = Script(s_certs->Valid, GetParam().maxVersion);
    script.splitBytes = 40;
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
    EXPECT_EQ(IoDone, m_client->firstRead);
    EXPECT_EQ("220 welcome", m_client->Received());
    EXPECT_TRUE(m_client->closed);
}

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
    test::TTestCertificate test::CTlsTestCertificates::*cert;
    const char* host;
    bool verify;
    enum { NoCa, TestCa, BogusCa } ca;
    int32_t code;      // expected failure, 0 for success
    const char* text;  // expected verification failure text
    const char* sni;   // server name the server must have seen on success
};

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
    RunOnLoop(m_loop, [] { SetLastTlsVerifyError(""); });
    RunClient(server, c.host);
    EXPECT_EQ(c.code, m_client->failedCode);
    std::string streamText, threadText;
    RunOnLoop(m_loop, [&] {
        streamText = m_client->Tls().VerifyErrorText();
        threadText = LastTlsVerifyError();
    });
    EXPECT_EQ(c.text, streamText);
    EXPECT_EQ(c.text, threadText);
    if (c.code == 0) {
        EXPECT_EQ("ok", m_client->Received());
        ASSERT_TRUE(server.WaitFinished());
        EXPECT_EQ(c.sni, server.Log().sni);
    }
}

using TCerts = test::CTlsTestCertificates;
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
                    kErrTlsCredentials, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- broken handshakes ----------------------------------------------------------------------

TEST_F(TlsStreamTest, PeerClosingDuringTheHandshakeFails) {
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
    RunOnLoop(m_loop, [&] { EXPECT_EQ(CTlsStream::kIdle, m_client->Tls().State()); });
}

TEST_F(TlsStreamTest, ConnectFailureIsPassedUp) {
    uint16_t port = 0;
    {
        CTlsTestServer closed(Script(s_certs->Valid));  // a port that was free a moment ago
        port = closed.Port();
    }
    m_client->Start(m_loop, "127.0.0.1", port);
    ASSERT_TRUE(WaitFor([&] { return m_client->Done(); }));
    EXPECT_EQ(ECONNREFUSED, m_client->failedCode);
}

}  // namespace
}  // namespace orv
// TEMPBENCH
#include <chrono>
#include <thread>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>
namespace orv { namespace {
struct TPlainServer {
    int fd; uint16_t port; std::thread t; size_t bytes;
    explicit TPlainServer(size_t n) : bytes(n) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0); sockaddr_in a{}; a.sin_family=AF_INET; a.sin_addr.s_addr=htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof a; ::bind(fd,(sockaddr*)&a,sizeof a); ::listen(fd,4); ::getsockname(fd,(sockaddr*)&a,&l); port=ntohs(a.sin_port);
        t = std::thread([this]{ int c = ::accept(fd,nullptr,nullptr); char buf[5]; ::recv(c,buf,5,MSG_WAITALL); std::string p = CTlsTestServer::Pattern(16384);
            for (size_t d=0; d<bytes; d+=16384) ::send(c,p.data(),16384,MSG_NOSIGNAL); ::close(c);});
    }
    ~TPlainServer(){ t.join(); ::close(fd);}
};
class CPlainClient {
public:
    std::atomic<bool> done{false}; size_t got = 0; std::unique_ptr<CStream> s;
    void Start(CEventLoop& loop, uint16_t port) { RunOnLoop(loop,[&]{ s = MakeSocketChain(loop, TSockAddress("127.0.0.1", port));
        s->Connected.Subscribe(this,&CPlainClient::OnC); s->Readable.Subscribe(this,&CPlainClient::OnR); s->Open();});}
    void OnC(CStream*) { size_t w; s->Write("GET /",5,w); OnR(nullptr);} 
    void OnR(CStream*) { static char b[262144]; for(;;){ size_t n=0; auto r = s->Read(b,sizeof b,n); if (r!=IoDone) return; if(n==0){done=true;return;} got+=n; } }
};
TEST_F(TlsStreamTest, DISABLED_Bench) {
    const size_t kEach = 64u << 20; const int kN = 8; if (getenv("SKIPPLAIN")) goto tls;
    { std::vector<std::unique_ptr<TPlainServer>> sv; std::vector<std::unique_ptr<CPlainClient>> cl;
      for (int i=0;i<kN;++i){ sv.push_back(std::make_unique<TPlainServer>(kEach)); }
      auto t0 = std::chrono::steady_clock::now();
      for (int i=0;i<kN;++i){ cl.push_back(std::make_unique<CPlainClient>()); cl.back()->Start(m_loop, sv[i]->port);} 
      WaitFor([&]{ for (auto& c: cl) if(!c->done) return false; return true;}, std::chrono::seconds(120));
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now()-t0).count();
      printf("plain %.1f MB/s\n", kN*kEach/1e6/s);
      RunOnLoop(m_loop,[&]{ for (auto& c: cl) c->s.reset();}); }
    tls: { std::vector<std::unique_ptr<CTlsTestServer>> sv; std::vector<std::unique_ptr<CTlsClient>> cl;
      for (int i=0;i<kN;++i){ auto sc = Script(s_certs->Valid); sc.expectBytes=5; sc.bulkBytes=kEach; sv.push_back(std::make_unique<CTlsTestServer>(sc)); }
      auto t0 = std::chrono::steady_clock::now();
      for (int i=0;i<kN;++i){ cl.push_back(std::make_unique<CTlsClient>()); cl.back()->request="GET /"; cl.back()->Start(m_loop, "127.0.0.1", sv[i]->Port());} 
      WaitFor([&]{ for (auto& c: cl) if(!c->Done()) return false; return true;}, std::chrono::seconds(120));
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now()-t0).count();
      printf("tls %.1f MB/s\n", kN*kEach/1e6/s);
      for (auto& c: cl) c->Destroy(m_loop); }
}
}}
