// The connectors' shared driving without sockets: requests that the inner stream takes in
// small parts (completed on Writable), replies that arrive in parts (Connected only after
// the whole reply), pass-through once established, inner failures, Open's outcomes, and the
// factory. One real-socket case: a proxy that refuses the connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "io/HttpConnectConnector.h"
#include "io/ProxyConnector.h"
#include "io/Socks4Connector.h"
#include "io/Socks5Connector.h"
#include "support/ProxyRun.h"
#include "support/ProxyTestServer.h"

namespace orv {
namespace {

using test::Bytes;

// An inner stream driven by hand: each Write takes at most writeChunk bytes and leaves the
// stream blocked (the next Write is IoPending) until the test raises Writable; reads hand out
// what the test queued, IoPending when nothing is queued.
class CHandInner : public CStream {
public:
    TIoResult openResult = IoPending;
    size_t writeChunk = 3;
    bool blocked = false;
    std::string written;
    std::string queued;

    TIoResult Open() override {
        if (openResult == IoFailed) SetError(111);
        return openResult;
    }
    void Close() override {}
    TIoResult Write(const void* data, size_t length, size_t& count) override {
        count = 0;
        if (blocked) return IoPending;
        count = std::min(length, writeChunk);
        written.append(static_cast<const char*>(data), count);
        blocked = true;
        return IoDone;
    }
    TIoResult Read(void* buffer, size_t size, size_t& count) override {
        count = std::min(size, queued.size());
        if (count == 0) return IoPending;
        std::copy_n(queued.data(), count, static_cast<char*>(buffer));
        queued.erase(0, count);
        return IoDone;
    }
    CEventLoop* GetLoop() override { return nullptr; }

    // Lets blocked writes go on until the stream holds `total` written bytes.
    void PumpWrites(size_t total) {
        for (int guard = 0; written.size() < total && guard < 10000; ++guard) {
            blocked = false;
            Writable.Raise(this);
        }
    }
};

struct TSignals {
    int connected = 0;
    int readable = 0;
    int writable = 0;
    int failedCode = 0;
    void OnConnected(CStream*) { ++connected; }
    void OnReadable(CStream*) { ++readable; }
    void OnWritable(CStream*) { ++writable; }
    void OnFailed(int code, CStream*) { failedCode = code; }
    void Watch(CStream& stream) {
        stream.Connected.Subscribe(this, &TSignals::OnConnected);
        stream.Readable.Subscribe(this, &TSignals::OnReadable);
        stream.Writable.Subscribe(this, &TSignals::OnWritable);
        stream.Failed.Subscribe(this, &TSignals::OnFailed);
    }
};

struct TStepCase {
    const char* name;
    int type;
    std::string host;
    std::string user;
    std::string password;
    std::vector<std::pair<std::string, std::string>> exchanges;  // request, reply
};

void PrintTo(const TStepCase& c, std::ostream* out) { *out << c.name; }

std::vector<TStepCase> StepCases() {
    const std::string http =
        "CONNECT a.example:80 HTTP/1.1\r\nHost: a.example:80\r\n"
        "Proxy-Authorization: Basic dTpw\r\nAccept: */*\r\nProxy-Connection: Keep-Alive\r\n"
        "Content-length: 0\r\n\r\n";
    return {
        {"Socks4", 1, "a.example", "u", "", {{Bytes({4, 1, 0, 80, 0, 0, 0, 1, 'u', 0}) +
                                                  "a.example" + Bytes({0}),
                                              Bytes({0, 90, 0, 0, 0, 0, 0, 0})}}},
        {"Socks5", 2, "a.example", "u", "p",
         {{Bytes({5, 2, 0, 2}), Bytes({5, 2})},
          {Bytes({1, 1, 'u', 1, 'p'}), Bytes({1, 0})},
          {Bytes({5, 1, 0, 3, 9}) + "a.example" + Bytes({0, 80}),
           Bytes({5, 0, 0, 3, 4}) + "bind" + Bytes({0, 1})}}},
        {"HttpConnect", 3, "a.example", "u", "p", {{http, "HTTP/1.1 200 OK\r\n\r\n"}}},
    };
}

class ConnectorSteps : public testing::TestWithParam<TStepCase> {
protected:
    void SetUp() override {
        auto owned = std::make_unique<CHandInner>();
        inner = owned.get();
        const TStepCase& c = GetParam();
        connector = MakeProxyConnector(c.type, std::move(owned), TSockAddress("127.0.0.1", 1080),
                                       TSockAddress(c.host, 80), c.user, c.password, loop);
        ASSERT_NE(connector, nullptr);
        signals.Watch(*connector);
    }

    CEventLoop loop;  // never started: the hand-driven stream needs none
    CHandInner* inner = nullptr;
    std::unique_ptr<CNetStream> connector;
    TSignals signals;
};

TEST_P(ConnectorSteps, PartialWritesAndSplitRepliesCompleteBeforeConnected) {
    ASSERT_EQ(connector->Open(), IoPending);
    inner->Connected.Raise(inner);
    size_t total = 0;
    for (const auto& [request, reply] : GetParam().exchanges) {
        total += request.size();
        inner->PumpWrites(total);
        ASSERT_EQ(inner->written.size(), total);
        // A stray Readable while a step still sends or waits changes nothing.
        inner->Readable.Raise(inner);
        EXPECT_EQ(signals.connected, 0);
        for (char byte : reply) {
            EXPECT_EQ(signals.connected, 0);
            inner->queued.push_back(byte);
            inner->Readable.Raise(inner);
        }
    }
    std::string expected;
    for (const auto& exchange : GetParam().exchanges) expected += exchange.first;
    EXPECT_EQ(inner->written, expected);
    EXPECT_EQ(signals.connected, 1);
    EXPECT_EQ(signals.failedCode, 0);
    EXPECT_TRUE(static_cast<CProxyConnector&>(*connector).IsEstablished());
}

TEST_P(ConnectorSteps, EstablishedConnectorOnlyForwards) {
    inner->writeChunk = 4096;
    std::string replies;
    for (const auto& exchange : GetParam().exchanges) replies += exchange.second;
    inner->queued = replies + "payload";  // the target's first bytes come with the reply
    ASSERT_EQ(connector->Open(), IoPending);
    for (size_t i = 0; i < GetParam().exchanges.size(); ++i) {
        inner->blocked = false;
        if (i == 0) inner->Connected.Raise(inner);
        else inner->Writable.Raise(inner);
    }
    ASSERT_EQ(signals.connected, 1);
    char buffer[64];
    size_t read = 0;
    ASSERT_EQ(connector->Read(buffer, sizeof buffer, read), IoDone);
    EXPECT_EQ(std::string(buffer, read), "payload");
    inner->Readable.Raise(inner);
    inner->Writable.Raise(inner);
    inner->Connected.Raise(inner);  // not a second handshake
    EXPECT_EQ(signals.readable, 1);
    EXPECT_EQ(signals.writable, 1);
    EXPECT_EQ(signals.connected, 1);
    inner->blocked = false;
    const size_t before = inner->written.size();
    size_t written = 0;
    ASSERT_EQ(connector->Write("GET", 3, written), IoDone);
    EXPECT_EQ(inner->written.substr(before), "GET");
}

TEST_P(ConnectorSteps, InnerFailurePassesItsCodeUnchanged) {
    ASSERT_EQ(connector->Open(), IoPending);
    inner->Connected.Raise(inner);
    inner->Failed.Raise(104, inner);
    EXPECT_EQ(signals.failedCode, 104);
    EXPECT_EQ(connector->GetError(), 104);
    EXPECT_EQ(static_cast<CProxyConnector&>(*connector).GetPhase(),
              CProxyConnector::PhaseFailed);
    EXPECT_EQ(signals.connected, 0);
}

// Before the inner stream connected, its failure is one of reaching the proxy; the wait is the
// proxy's until the tunnel is up, the server's after.
TEST_P(ConnectorSteps, FailureBeforeTheProxyConnectedNamesTheProxy) {
    ASSERT_EQ(connector->Open(), IoPending);
    EXPECT_EQ(connector->TimeoutError(), kErrProxyTimedOut);
    inner->Failed.Raise(DL_ERR_HOST_NOT_FOUND, inner);
    EXPECT_EQ(signals.failedCode, kErrProxyHostNotFound);
    EXPECT_EQ(connector->GetError(), kErrProxyHostNotFound);
}

// The proxy could not be reached (111: refused): the code says it was the proxy.
TEST_P(ConnectorSteps, OpenFailingAtOnceNamesTheProxy) {
    inner->openResult = IoFailed;
    EXPECT_EQ(connector->Open(), IoFailed);
    EXPECT_EQ(connector->GetError(), kErrProxyRefused);
    EXPECT_EQ(static_cast<CProxyConnector&>(*connector).GetPhase(),
              CProxyConnector::PhaseFailed);
}

TEST_P(ConnectorSteps, OpenCompletingAtOnceRunsTheHandshakeAtOnce) {
    inner->openResult = IoDone;
    inner->writeChunk = 4096;
    EXPECT_EQ(connector->Open(), IoPending);  // first request sent, reply not there
    EXPECT_EQ(inner->written, GetParam().exchanges[0].first);
}

// Owners end a chain from inside its signals through the loop's deferred phase: the connector
// finishes its step first, then goes, and nothing touches it after.
TEST_P(ConnectorSteps, ListenerMayDestroyTheConnectorOnConnected) {
    struct TKiller {
        CEventLoop* loop;
        std::unique_ptr<CNetStream>* owner;
        void OnConnected(CStream*) { loop->DeleteLater(std::move(*owner)); }
    } killer{&loop, &connector};
    connector->Connected.Subscribe(&killer, &TKiller::OnConnected);
    inner->writeChunk = 4096;
    std::string replies;
    for (const auto& exchange : GetParam().exchanges) replies += exchange.second;
    inner->queued = replies;
    CHandInner* hand = inner;
    ASSERT_EQ(connector->Open(), IoPending);
    for (size_t i = 0; connector && i < GetParam().exchanges.size(); ++i) {
        hand->blocked = false;
        if (i == 0) hand->Connected.Raise(hand);
        else hand->Writable.Raise(hand);
        loop.RunDeferred();
    }
    EXPECT_EQ(connector, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Connectors, ConnectorSteps, testing::ValuesIn(StepCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct TReachCase {
    int32_t code;
    int32_t named;
};

TEST(ProxyReachError, NamesFailuresToReachTheProxy) {
    const TReachCase cases[] = {
        {DL_ERR_HOST_NOT_FOUND, kErrProxyHostNotFound},
        {DL_ERR_HOST_TRY_AGAIN, kErrProxyLookupFailed},
        {DL_ERR_HOST_LOOKUP_FAILED, kErrProxyLookupFailed},
        {DL_ERR_HOST_NO_ADDRESS, kErrProxyLookupFailed},
        {ECONNREFUSED, kErrProxyRefused},
        {ENETUNREACH, kErrProxyUnreachable},
        {EHOSTUNREACH, kErrProxyUnreachable},
        {ETIMEDOUT, kErrProxyTimedOut},
        {ECONNRESET, ECONNRESET},  // not a failure to reach it
        {EMFILE, EMFILE},
        {kErrHttpProxyStatus, kErrHttpProxyStatus},
    };
    for (const TReachCase& c : cases) EXPECT_EQ(ProxyReachError(c.code), c.named) << c.code;
}

// The hop to an HTTP proxy in absolute form renames only what happens before it connected.
TEST(ProxyHop, NamesTheProxyUntilConnected) {
    auto owned = std::make_unique<CHandInner>();
    CHandInner* inner = owned.get();
    CProxyHop hop(std::move(owned), TSockAddress("proxy.example", 3128));
    TSignals signals;
    signals.Watch(hop);
    ASSERT_EQ(hop.Open(), IoPending);
    EXPECT_EQ(hop.TimeoutError(), kErrProxyTimedOut);
    inner->Failed.Raise(ECONNREFUSED, inner);
    EXPECT_EQ(signals.failedCode, kErrProxyRefused);
    inner->Connected.Raise(inner);
    EXPECT_EQ(signals.connected, 1);
    EXPECT_EQ(hop.TimeoutError(), ETIMEDOUT);
    inner->Failed.Raise(ECONNRESET, inner);
    EXPECT_EQ(signals.failedCode, ECONNRESET);
}

TEST(ProxyConnectorFactory, MakesTheConnectorOfEachType) {
    CEventLoop loop;
    const TSockAddress proxy("127.0.0.1", 3128);
    const TSockAddress target("dl.example.com", 8080);
    auto make = [&](int type) {
        return MakeProxyConnector(type, std::make_unique<CHandInner>(), proxy, target, "u", "p",
                                  loop);
    };
    EXPECT_NE(dynamic_cast<CSocks4Connector*>(make(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<CSocks5Connector*>(make(2).get()), nullptr);
    EXPECT_NE(dynamic_cast<CHttpConnectConnector*>(make(3).get()), nullptr);
    EXPECT_EQ(make(0), nullptr);
    EXPECT_EQ(make(4), nullptr);
    auto connector = make(2);
    EXPECT_EQ(connector->Endpoint().host, "dl.example.com");
    EXPECT_EQ(connector->Endpoint().port, 8080);
    EXPECT_EQ(static_cast<CProxyConnector&>(*connector).ProxyEndpoint().port, 3128);
}

TEST(ProxyConnectorSocket, RefusedProxyConnectionFailsWithTheProxysCode) {
    CEventLoop loop;
    ASSERT_TRUE(loop.Start());
    for (int type = 1; type <= 3; ++type) {
        test::TTunnelPlan spec;
        spec.type = type;
        spec.proxyPort = test::ClosedPort();
        spec.target = TSockAddress("10.1.2.3", 80);
        const test::TTunnelResult result = test::RunTunnel(loop, spec);
        ASSERT_TRUE(result.finished);
        EXPECT_FALSE(result.connected);
        EXPECT_EQ(result.code, kErrProxyRefused) << "type " << type;
    }
    loop.Stop();
}

}  // namespace
}  // namespace orv
