// Readiness reports of the loop on real loopback sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "support/LoopHelpers.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::RunOnLoop;
using test::WaitFor;

// Records callbacks as a string: C connect, R readable, W writable, E<code> error.
struct Recorder final : ISocketHandler {
    CEventLoop* loop = nullptr;
    int fd = -1;
    bool unregisterOnConnect = false;
    bool readOnReadable = false;
    std::mutex mutex;
    std::string log;
    std::atomic<int> reads{0};

    void Add(const std::string& what) {
        std::lock_guard<std::mutex> hold(mutex);
        log += what;
    }
    std::string Log() {
        std::lock_guard<std::mutex> hold(mutex);
        return log;
    }
    void OnConnect() override {
        Add("C");
        if (unregisterOnConnect) loop->UnregisterSocket(fd);
    }
    void OnReadable() override {
        Add("R");
        ++reads;
        if (readOnReadable) {
            char buffer[1];
            if (recv(fd, buffer, 1, 0) > 0) loop->ReenableRead(fd);
        }
    }
    void OnWritable() override { Add("W"); }
    void OnError(int code) override { Add("E" + std::to_string(code)); }
};

int Listen(uint16_t& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 8);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Starts a non-blocking connect to port and registers it with the loop (on the loop thread).
int ConnectRegistered(CEventLoop& loop, uint16_t port, Recorder& recorder) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    recorder.loop = &loop;
    recorder.fd = fd;
    RunOnLoop(loop, [&] {
        loop.RegisterSocket(fd, &recorder);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    });
    return fd;
}

// Two trips through the loop: what the kernel had to report when the first one woke the loop
// came back from that same wait and has been dispatched by the time the second returns. On
// loopback a send or a close has reached the other socket when it returns, so a report that
// has not come after this is not coming.
void Settle(CEventLoop& loop) {
    RunOnLoop(loop, [] {});
    RunOnLoop(loop, [] {});
}

class SocketEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(loop.Start());
        listener = Listen(port);
    }
    void TearDown() override {
        if (listener >= 0) close(listener);
    }
    void Unregister(int fd) {
        RunOnLoop(loop, [&] { loop.UnregisterSocket(fd); });
        close(fd);
    }
    CEventLoop loop;
    int listener = -1;
    uint16_t port = 0;
};

TEST_F(SocketEventsTest, ConnectReportsConnectThenWritableOnce) {
    Recorder recorder;
    int fd = ConnectRegistered(loop, port, recorder);
    ASSERT_TRUE(WaitFor([&] { return recorder.Log() == "CW"; }));
    Settle(loop);
    EXPECT_EQ(recorder.Log(), "CW");  // no further write reports without a blocked send
    Unregister(fd);
}

TEST_F(SocketEventsTest, RefusedConnectIsAnErrorAlone) {
    close(listener);
    listener = -1;
    Recorder recorder;
    int fd = ConnectRegistered(loop, port, recorder);
    ASSERT_TRUE(WaitFor([&] { return !recorder.Log().empty(); }));
    Settle(loop);
    EXPECT_EQ(recorder.Log(), "E111");
    Unregister(fd);
}

TEST_F(SocketEventsTest, ReadReadinessWaitsForTheNextReceive) {
    Recorder recorder;
    int fd = ConnectRegistered(loop, port, recorder);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_TRUE(WaitFor([&] { return recorder.Log() == "CW"; }));
    ASSERT_EQ(send(peer, "ab", 2, 0), 2);
    ASSERT_TRUE(WaitFor([&] { return recorder.reads == 1; }));
    // The owner has not received: more data brings no report, and the loop does not spin.
    ASSERT_EQ(send(peer, "cd", 2, 0), 2);
    const uint64_t passes = loop.Passes();
    Settle(loop);
    EXPECT_EQ(recorder.reads, 1);
    EXPECT_LE(loop.Passes() - passes, 4u);  // the two wakes of Settle, no more
    // Reading re-enables the report while data remains: one report per received byte.
    recorder.readOnReadable = true;
    RunOnLoop(loop, [&] {
        char b;
        recv(fd, &b, 1, 0);
        loop.ReenableRead(fd);
    });
    ASSERT_TRUE(WaitFor([&] { return recorder.reads == 4; }));
    close(peer);
    Unregister(fd);
}

TEST_F(SocketEventsTest, HandlerUnregisteringInConnectGetsNothingElse) {
    Recorder recorder;
    recorder.unregisterOnConnect = true;
    int fd = ConnectRegistered(loop, port, recorder);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_TRUE(WaitFor([&] { return recorder.Log() == "C"; }));
    send(peer, "x", 1, 0);
    Settle(loop);
    EXPECT_EQ(recorder.Log(), "C");
    close(peer);
    RunOnLoop(loop, [&] { close(fd); });  // the loop thread touched fd last
}

TEST_F(SocketEventsTest, PeerResetIsReportedAsError) {
    Recorder recorder;
    int fd = ConnectRegistered(loop, port, recorder);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_TRUE(WaitFor([&] { return recorder.Log() == "CW"; }));
    linger lingerOption{1, 0};  // close with RST
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof lingerOption);
    close(peer);
    ASSERT_TRUE(WaitFor([&] { return recorder.Log().size() > 2; }));
    EXPECT_EQ(recorder.Log(), "CWE104");
    Unregister(fd);
}

TEST_F(SocketEventsTest, OrderlyCloseIsReadable) {
    Recorder recorder;
    int fd = ConnectRegistered(loop, port, recorder);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_TRUE(WaitFor([&] { return recorder.Log() == "CW"; }));
    close(peer);
    ASSERT_TRUE(WaitFor([&] { return recorder.Log() == "CWR"; }));
    Unregister(fd);
}

TEST_F(SocketEventsTest, BlockedSendReportsWritableWhenSpaceReturns) {
    Recorder recorder;
    int fd = ConnectRegistered(loop, port, recorder);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_TRUE(WaitFor([&] { return recorder.Log() == "CW"; }));
    std::string chunk(1 << 16, 'x');
    RunOnLoop(loop, [&] {
        while (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
        loop.ReenableWrite(fd);  // what the socket layer does on a would-block send
    });
    Settle(loop);
    EXPECT_EQ(recorder.Log(), "CW");
    std::vector<char> sink(1 << 20);
    for (int i = 0; i < 64; ++i) {
        if (recorder.Log() == "CWW") break;
        recv(peer, sink.data(), sink.size(), MSG_DONTWAIT);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(WaitFor([&] { return recorder.Log() == "CWW"; }));
    close(peer);
    Unregister(fd);
}

TEST_F(SocketEventsTest, ManySocketsOnOneLoop) {
    constexpr int kCount = 200;
    std::vector<std::unique_ptr<Recorder>> recorders;
    std::vector<int> fds, peers;
    listen(listener, kCount);
    for (int i = 0; i < kCount; ++i) {
        recorders.push_back(std::make_unique<Recorder>());
        fds.push_back(ConnectRegistered(loop, port, *recorders.back()));
        peers.push_back(accept(listener, nullptr, nullptr));
    }
    for (int peer : peers) send(peer, "z", 1, 0);
    // Connect first; the data may arrive with it (C R W, the order of one report) or after.
    for (auto& r : recorders)
        ASSERT_TRUE(WaitFor([&] { return r->Log() == "CWR" || r->Log() == "CRW"; })) << r->Log();
    for (int peer : peers) close(peer);
    for (int fd : fds) Unregister(fd);
}

}  // namespace
}  // namespace orv
