// CTcpStream and CSocketStream on real loopback sockets: connecting to addresses and names,
// trying every address of a name over both families (::1 and 127.0.0.1), reading after the
// peer closed, and closing a stream before it is destroyed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "api/EngineInstances.h"
#include "core/ErrorText.h"
#include "io/ByteBuffer.h"
#include "io/Resolver.h"
#include "io/TcpStream.h"
#include "support/LoopHelpers.h"

namespace orv {
namespace {

using test::RunOnLoop;
using test::WaitFor;

// A blocking listener on 127.0.0.1 (or on ::1 only) that the test drives by hand; port 0 takes
// a free one.
class CListener {
public:
    explicit CListener(int family = AF_INET, uint16_t port = 0, int backlog = 8) {
        m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (family == AF_INET6) {
            const int one = 1;
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            v6.sin6_port = htons(port);
            length = sizeof v6;
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            v4.sin_port = htons(port);
            length = sizeof v4;
        }
        m_listening = ::bind(m_fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
                      ::listen(m_fd, backlog) == 0;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&storage), &length);
        m_port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                                          : reinterpret_cast<sockaddr_in&>(storage).sin_port);
    }
    ~CListener() { ::close(m_fd); }
    bool IsListening() const { return m_listening; }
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
    bool m_listening = false;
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
        EngineResolver().SetLookupFunction({});
        EXPECT_TRUE(WaitFor([] { return EngineResolver().PendingRequests() == 0; }));
        loop.Stop();
    }

    // Makes a TCP stream on the loop and connects it to endpoint; returns Connect's result.
    int Connect(const TSockAddress& endpoint, bool& wouldBlock) {
        int rc = 0;
        RunOnLoop(loop, [&] {
            stream = std::make_unique<CTcpStream>(loop, resolver);
            stream->Connected.Subscribe(&recorder, &TRecorder::OnConnected);
            stream->Readable.Subscribe(&recorder, &TRecorder::OnReadable);
            stream->Failed.Subscribe(&recorder, &TRecorder::OnFailed);
            rc = stream->Connect(endpoint);
            wouldBlock = stream->WouldBlock();
        });
        return rc;
    }

    CResolver resolver;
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
    resolver.SetLookupFunction(
        [](const std::string&, TAddressList&) { return kHostNotFound; });
    bool wouldBlock = false;
    Connect(TSockAddress("no.such.host", listener.Port()), wouldBlock);
    EXPECT_TRUE(WaitFor([&] { return recorder.failedCode.load() != 0; }));
    EXPECT_EQ(recorder.failedCode.load(), kHostNotFound);
    EXPECT_EQ(recorder.Log(), "F11001");
    EXPECT_FALSE(listener.HasPending());
}

TEST_F(TcpStreamTest, AnAddressWrittenAsTextIsNotLookedUp) {
    CListener v6(AF_INET6);
    ASSERT_TRUE(v6.IsListening());
    const struct {
        const char* host;
        uint16_t port;
        CListener* peer;
    } cases[] = {{"127.0.0.1", listener.Port(), &listener},
                 {"::1", v6.Port(), &v6},
                 {"[::1]", v6.Port(), &v6}};
    for (const auto& c : cases) {
        recorder.connected = false;
        bool wouldBlock = false;
        EXPECT_EQ(Connect(TSockAddress(c.host, c.port), wouldBlock), -1) << c.host;
        EXPECT_TRUE(wouldBlock);
        ASSERT_TRUE(WaitFor([&] { return recorder.connected.load(); })) << c.host;
        const int peer = c.peer->Accept();
        EXPECT_GE(peer, 0) << c.host;
        ::close(peer);
        RunOnLoop(loop, [&] { stream.reset(); });
    }
    EXPECT_EQ(resolver.LookupsStarted(), 0u);
}

TEST(TcpStreamAttemptOrder, FamiliesTakeTurnsEachInItsOwnOrder) {
    const TAddressList list = {{0, inet_addr("192.0.2.1")},
                               {0, inet_addr("192.0.2.2")},
                               {0, inet_addr("192.0.2.3")},
                               TResolvedAddress::FromIpv6(in6addr_loopback.s6_addr)};
    std::string order;
    for (const TSockAddress& a : CTcpStream::AttemptOrder(list, 80)) {
        order += a.host + " ";
        EXPECT_EQ(a.port, 80);
    }
    EXPECT_EQ(order, "192.0.2.1 ::1 192.0.2.2 192.0.2.3 ");
}

// Listeners on one port number on ::1 only or on 127.0.0.1 only, and a name that resolves to
// both (in either order): the stream connects to whichever listens, without reporting the
// refused address, and fails with the first address's error when neither does.
struct TFamilyCase {
    const char* name;
    std::vector<const char*> addresses;  // what the name resolves to, in order
    int listening;  // AF_INET, AF_INET6, or 0 for none
};

void PrintTo(const TFamilyCase& c, std::ostream* out) { *out << c.name; }

TResolvedAddress Resolved(const char* text) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, text, &v6) == 1) return TResolvedAddress::FromIpv6(v6.s6_addr);
    return {0, inet_addr(text)};
}

class TcpStreamFamilies : public TcpStreamTest, public testing::WithParamInterface<TFamilyCase> {};

TEST_P(TcpStreamFamilies, EveryAddressIsTriedBeforeTheStreamFails) {
    const TFamilyCase& c = GetParam();
    // A port free on both families: taken on ::1 first, then 127.0.0.1 bound to it as well.
    auto v6 = std::make_unique<CListener>(AF_INET6);
    ASSERT_TRUE(v6->IsListening());
    const uint16_t port = v6->Port();
    std::unique_ptr<CListener> v4;
    if (c.listening == AF_INET) {
        v4 = std::make_unique<CListener>(AF_INET, port);
        if (!v4->IsListening()) GTEST_SKIP() << "port " << port << " is taken on 127.0.0.1";
    }
    if (c.listening != AF_INET6) v6.reset();  // ::1 refuses
    CListener* peer = c.listening == AF_INET ? v4.get() : v6.get();
    const std::vector<const char*> addresses = c.addresses;
    resolver.SetLookupFunction([addresses](const std::string&, TAddressList& out) {
        for (const char* a : addresses) out.push_back(Resolved(a));
        return 0;
    });
    bool wouldBlock = false;
    Connect(TSockAddress("both.test", port), wouldBlock);
    ASSERT_TRUE(WaitFor([&] { return recorder.connected || recorder.failedCode != 0; }));
    if (c.listening == 0) {
        EXPECT_EQ(recorder.failedCode.load(), ECONNREFUSED);
        EXPECT_EQ(recorder.Log(), "F" + std::to_string(ECONNREFUSED));  // once, at the end
        return;
    }
    EXPECT_TRUE(recorder.connected.load());
    EXPECT_EQ(recorder.Log().find('F'), std::string::npos) << recorder.Log();
    const int accepted = peer->Accept();
    EXPECT_GE(accepted, 0);
    // The stream is the connection the listener accepted: bytes pass.
    RunOnLoop(loop, [&] { EXPECT_EQ(stream->Send("ping", 4), 4); });
    char buffer[8] = {};
    EXPECT_EQ(::recv(accepted, buffer, sizeof buffer, 0), 4);
    ::close(accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TcpStreamFamilies,
    testing::Values(TFamilyCase{"V6FirstListensOnV6", {"::1", "127.0.0.1"}, AF_INET6},
                    TFamilyCase{"V6FirstRefusedV4Listens", {"::1", "127.0.0.1"}, AF_INET},
                    TFamilyCase{"V4FirstRefusedV6Listens", {"127.0.0.1", "::1"}, AF_INET6},
                    TFamilyCase{"V4FirstListensOnV4", {"127.0.0.1", "::1"}, AF_INET},
                    TFamilyCase{"SameFamilyFirstRefused", {"127.0.0.3", "127.0.0.1"}, AF_INET},
                    TFamilyCase{"NothingListens", {"::1", "127.0.0.1", "127.0.0.3"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

size_t OpenDescriptors() {
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}

// An address that takes no connection and refuses none (a listener whose queue is full, so
// its SYNs go unanswered) delays the next address by the attempt delay only; the winner is
// the stream, and the attempt still waiting is closed.
TEST_F(TcpStreamTest, ASilentAddressIsRacedByTheOtherFamily) {
    CListener silent(AF_INET, 0, 0);
    ASSERT_TRUE(silent.IsListening());
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(silent.Port());
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    CListener v6(AF_INET6, silent.Port());
    if (!v6.IsListening()) GTEST_SKIP() << "port " << silent.Port() << " is taken on ::1";
    resolver.SetLookupFunction([](const std::string&, TAddressList& out) {
        out = {Resolved("127.0.0.1"), Resolved("::1")};
        return 0;
    });
    size_t before = 0;
    RunOnLoop(loop, [&] { before = OpenDescriptors(); });
    bool wouldBlock = false;
    Connect(TSockAddress("slow-first.test", silent.Port()), wouldBlock);
    ASSERT_TRUE(WaitFor([&] { return recorder.connected || recorder.failedCode != 0; }));
    EXPECT_TRUE(recorder.connected.load()) << recorder.Log();
    const int accepted = v6.Accept();
    EXPECT_GE(accepted, 0);
    RunOnLoop(loop, [&] {
        EXPECT_EQ(OpenDescriptors(), before + 2);  // the stream's socket and its accepted peer
        EXPECT_TRUE(loop.Timers().IsEmpty());       // no attempt timer left
    });
    ::close(accepted);
    ::close(filler);
}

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
            chain = MakeSocketChain(loop, TSockAddress("127.0.0.1", listener.Port()), EngineResolver());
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
