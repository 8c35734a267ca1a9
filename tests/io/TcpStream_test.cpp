// CTcpStream and CSocketStream on real loopback sockets: connecting to addresses and names,
// reading after the peer closed, and closing a stream before it is destroyed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "core/ErrorText.h"
#include "io/ByteBuffer.h"
#include "io/Resolver.h"
#include "io/TcpStream.h"
#include "support/LoopHelpers.h"

namespace orv {
namespace {

using test::RunOnLoop;
using test::WaitFor;

// A blocking listener on 127.0.0.1 that the test drives by hand.
class CListener {
public:
    CListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 8);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~CListener() { ::close(m_fd); }
    uint16_t Port() const { return m_port; }
    int Accept() { return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }
    // Whether a connection is waiting, without blocking.
    bool HasPending() {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// Records the signals of a stream: C connected, R readable, F<code> failed.
struct TRecorder {
    std::mutex mutex;
    std::string log;
    std::atomic<int> failedCode{0};
    std::atomic<bool> connected{false};
    std::atomic<int> readable{0};

    void Add(const std::string& what) {
        std::lock_guard<std::mutex> hold(mutex);
        log += what;
    }
    std::string Log() {
        std::lock_guard<std::mutex> hold(mutex);
        return log;
    }
    void OnConnected(CTcpStream*) { Add("C"), connected = true; }
    void OnReadable(CTcpStream*) { Add("R"), ++readable; }
    void OnFailed(int code, CTcpStream*) { Add("F" + std::to_string(code)), failedCode = code; }
    void OnStreamConnected(CStream*) { Add("C"), connected = true; }
    void OnStreamReadable(CStream*) { Add("R"), ++readable; }
    void OnStreamFailed(int code, CStream*) { Add("F" + std::to_string(code)), failedCode = code; }
};

class TcpStreamTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(loop.Start()); }
    void TearDown() override {
        RunOnLoop(loop, [&] { stream.reset(); });
        CResolver::Instance().SetLookupFunction({});
        EXPECT_TRUE(WaitFor([] { return CResolver::Instance().PendingRequests() == 0; }));
        loop.Stop();
    }

    // Makes a TCP stream on the loop and connects it to endpoint; returns Connect's result.
    int Connect(const TSockAddress& endpoint, bool& wouldBlock) {
        int rc = 0;
        RunOnLoop(loop, [&] {
            stream = std::make_unique<CTcpStream>(loop);
            stream->Connected.Subscribe(&recorder, &TRecorder::OnConnected);
            stream->Readable.Subscribe(&recorder, &TRecorder::OnReadable);
            stream->Failed.Subscribe(&recorder, &TRecorder::OnFailed);
            rc = stream->Connect(endpoint);
            wouldBlock = stream->WouldBlock();
        });
        return rc;
    }

    CEventLoop loop;
    CListener listener;
    TRecorder recorder;
    std::unique_ptr<CTcpStream> stream;
};

TEST_F(TcpStreamTest, DottedAddressConnectsAsynchronously) {
    bool wouldBlock = false;
    EXPECT_EQ(Connect(TSockAddress("127.0.0.1", listener.Port()), wouldBlock), -1);
    EXPECT_TRUE(wouldBlock);
    EXPECT_TRUE(WaitFor([&] { return recorder.connected.load(); }));
    EXPECT_EQ(recorder.Log().substr(0, 1), "C");
}

TEST_F(TcpStreamTest, HostNameFromTheHostsFileConnects) {
    bool wouldBlock = false;
    EXPECT_EQ(Connect(TSockAddress("localhost", listener.Port()), wouldBlock), -1);
    EXPECT_TRUE(wouldBlock);
    EXPECT_TRUE(WaitFor([&] { return recorder.connected.load(); }));
    EXPECT_TRUE(listener.HasPending());  // connected for real, not before the lookup ended
}

TEST_F(TcpStreamTest, FailedLookupFailsWithItsCodeAndConnectsNothing) {
    CResolver::Instance().SetLookupFunction(
        [](const std::string&, TAddressList&) { return kHostNotFound; });
    bool wouldBlock = false;
    Connect(TSockAddress("no.such.host", listener.Port()), wouldBlock);
    EXPECT_TRUE(WaitFor([&] { return recorder.failedCode.load() != 0; }));
    EXPECT_EQ(recorder.failedCode.load(), kHostNotFound);
    EXPECT_EQ(recorder.Log(), "F11001");
    EXPECT_FALSE(listener.HasPending());
}

// 127.0.0.3 is a loopback address nobody listens on: connecting there is refused at once.
struct TOrderCase {
    const char* first;
    const char* second;
    bool connects;
};

class TcpStreamAddressOrder : public TcpStreamTest,
                              public testing::WithParamInterface<TOrderCase> {};

TEST_P(TcpStreamAddressOrder, OnlyTheFirstAddressIsTried) {
    const TOrderCase& c = GetParam();
    CResolver::Instance().SetLookupFunction([c](const std::string&, TAddressList& out) {
        out = {TResolvedAddress{0, inet_addr(c.first)}, TResolvedAddress{0, inet_addr(c.second)}};
        return 0;
    });
    bool wouldBlock = false;
    Connect(TSockAddress("several.test", listener.Port()), wouldBlock);
    EXPECT_TRUE(WaitFor([&] { return recorder.connected || recorder.failedCode != 0; }));
    EXPECT_EQ(recorder.connected.load(), c.connects);
    if (!c.connects) {
        EXPECT_EQ(recorder.failedCode.load(), ECONNREFUSED);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TcpStreamAddressOrder,
                         testing::Values(TOrderCase{"127.0.0.1", "127.0.0.3", true},
                                         TOrderCase{"127.0.0.3", "127.0.0.1", false}));

TEST_F(TcpStreamTest, CloseThenDestroyGetsNoMoreCallbacks) {
    bool wouldBlock = false;
    Connect(TSockAddress("127.0.0.1", listener.Port()), wouldBlock);
    ASSERT_TRUE(WaitFor([&] { return recorder.connected.load(); }));
    const int peer = listener.Accept();
    RunOnLoop(loop, [&] {
        stream->Close();
        stream.reset();
    });
    const std::string before = recorder.Log();
    ASSERT_EQ(::send(peer, "late data", 9, MSG_NOSIGNAL), 9);
    ::close(peer);
    // An idle loop sleeps until woken: a few calls make it wait again, and each of those waits
    // would report the socket had it stayed registered (loopback data is there on return).
    for (int i = 0; i < 3; ++i) RunOnLoop(loop, [] {});
    EXPECT_EQ(recorder.Log(), before);
}

// The socket stream as a connection's bottom layer, read through the buffered operations.
class SocketStreamTest : public TcpStreamTest {
protected:
    // Opens a chain to the listener and accepts the peer side.
    int OpenChain() {
        RunOnLoop(loop, [&] {
            chain = MakeSocketChain(loop, TSockAddress("127.0.0.1", listener.Port()));
            chain->Connected.Subscribe(&recorder, &TRecorder::OnStreamConnected);
            chain->Readable.Subscribe(&recorder, &TRecorder::OnStreamReadable);
            chain->Failed.Subscribe(&recorder, &TRecorder::OnStreamFailed);
            EXPECT_EQ(chain->Open(), IoPending);
        });
        EXPECT_TRUE(WaitFor([&] { return recorder.connected.load(); }));
        return listener.Accept();
    }
    void TearDown() override {
        RunOnLoop(loop, [&] { chain.reset(); });
        TcpStreamTest::TearDown();
    }
    // Runs op on the loop after each Readable until it stops being pending.
    TIoResult UntilDone(const std::function<TIoResult()>& op) {
        TIoResult result = IoPending;
        for (int seen = 0; result == IoPending;) {
            if (!WaitFor([&] { return recorder.readable.load() > seen; })) break;
            seen = recorder.readable.load();
            RunOnLoop(loop, [&] { result = op(); });
        }
        return result;
    }

    std::unique_ptr<CNetStream> chain;
};

TEST_F(SocketStreamTest, ReadAfterPeerCloseGivesZeroAndReadExactlyFails) {
    const int peer = OpenChain();
    ::send(peer, "abc", 3, MSG_NOSIGNAL);
    ::close(peer);
    CByteBuffer buffer(16);
    EXPECT_EQ(UntilDone([&] { return ReadExactly(*chain, buffer, 10); }), IoFailed);
    EXPECT_EQ(chain->GetError(), kErrPeerClosed);
    EXPECT_EQ(buffer.View(), "abc");
    RunOnLoop(loop, [&] {
        char byte;
        size_t read = 9;
        EXPECT_EQ(chain->Read(&byte, 1, read), IoDone);
        EXPECT_EQ(read, 0u);
    });
}

TEST_F(SocketStreamTest, ReadUntilLeavesTheRestInTheSocket) {
    const int peer = OpenChain();
    ::send(peer, "HEAD\n\nBODY", 10, MSG_NOSIGNAL);
    CByteBuffer buffer(64);
    EXPECT_EQ(UntilDone([&] { return ReadUntil(buffer, *chain, "\r\n\r\n", "\n\n"); }), IoDone);
    EXPECT_EQ(buffer.View(), "HEAD\n\n");
    RunOnLoop(loop, [&] {
        char rest[16];
        size_t read = 0;
        EXPECT_EQ(chain->Read(rest, sizeof rest, read), IoDone);
        EXPECT_EQ(std::string(rest, read), "BODY");
    });
    ::close(peer);
}

TEST_F(SocketStreamTest, ResetIsAFailureNotAnEnd) {
    const int peer = OpenChain();
    linger hard{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(peer);
    EXPECT_TRUE(WaitFor([&] { return recorder.readable > 0 || recorder.failedCode != 0; }));
    TIoResult result = IoPending;
    RunOnLoop(loop, [&] {
        char byte;
        size_t read = 0;
        result = chain->Read(&byte, 1, read);
    });
    EXPECT_TRUE(result == IoFailed || recorder.failedCode == ECONNRESET);
    if (result == IoFailed) {
        EXPECT_EQ(chain->GetError(), ECONNRESET);
    }
}

}  // namespace
}  // namespace orv
