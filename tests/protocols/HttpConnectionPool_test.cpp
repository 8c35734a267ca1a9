// The pool of idle HTTP connections: its limits and idle timeout on scripted streams, and
// connection reuse end to end against the keep-alive test server, which counts the
// connections it accepts.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "io/EventLoop.h"
#include "orvanth.h"
#include "protocols/HttpConnectionPool.h"
#include "protocols/HttpExchange.h"
#include "support/EngineFixture.h"
#include "support/HttpClientRun.h"
#include "support/HttpTestServer.h"
#include "support/LoopHelpers.h"
#include "support/MemoryStream.h"
#include "support/TestData.h"
#include "support/fakes/FakeClock.h"

namespace orv {
namespace {

using test::THttpRoute;

// An idle connection as the pool sees it: reads are pending until the test makes the peer
// close it.
class CIdleStream final : public CStream {
public:
    explicit CIdleStream(CEventLoop& loop, bool* closed = nullptr) : m_loop(loop), m_closed(closed) {}
    TIoResult Open() override { return IoDone; }
    void Close() override {
        if (m_closed != nullptr) *m_closed = true;
    }
    TIoResult Write(const void*, size_t, size_t& written) override {
        written = 0;
        return IoFailed;
    }
    TIoResult Read(void*, size_t, size_t& read) override {
        read = 0;
        return peerClosed ? IoDone : IoPending;
    }
    CEventLoop* GetLoop() override { return &m_loop; }
    bool peerClosed = false;

private:
    CEventLoop& m_loop;
    bool* m_closed;
};

class HttpConnectionPoolTest : public testing::Test {
protected:
    void TearDown() override {
        pool.CloseAll();
        loop.RunDeferred();
    }
    CIdleStream* Put(const std::string& key, bool* closed = nullptr) {
        auto stream = std::make_unique<CIdleStream>(loop, closed);
        CIdleStream* raw = stream.get();
        pool.Put(key, std::move(stream));
        return raw;
    }

    CEventLoop loop;  // not started: the test is the network thread
    test::CFakeClock clock;
    CHttpConnectionPool pool{loop, &clock};
};

TEST_F(HttpConnectionPoolTest, TakesTheNewestOfItsOwnKeyOnly) {
    CIdleStream* older = Put("a");
    CIdleStream* newer = Put("a");
    Put("b");
    EXPECT_EQ(pool.Take("c"), nullptr);
    std::unique_ptr<CStream> taken = pool.Take("a");
    EXPECT_EQ(taken.get(), newer);
    taken = pool.Take("a");
    EXPECT_EQ(taken.get(), older);
    EXPECT_EQ(pool.Take("a"), nullptr);
    EXPECT_EQ(pool.IdleCount(), 1u);
    EXPECT_EQ(pool.Reuses(), 2u);
}

TEST_F(HttpConnectionPoolTest, KeepsAtMostFourPerKeyDroppingTheOldestOnceTheyLinger) {
    // Six of "a" and one of "b": the two oldest of "a" are its surplus. Connections that end
    // together stay for the downloads that start next; if none comes, the surplus closes.
    bool closed[6] = {};
    CIdleStream* streams[6];
    for (int i = 0; i < 6; ++i) streams[i] = Put("a", &closed[i]);
    bool otherClosed = false;
    Put("b", &otherClosed);
    EXPECT_EQ(pool.IdleCount("a"), 6u);
    clock.Advance(CHttpConnectionPool::kSurplusMs - 1);
    pool.Expire();
    EXPECT_EQ(pool.IdleCount("a"), 6u);
    clock.Advance(1);
    pool.Expire();
    EXPECT_EQ(pool.IdleCount("a"), CHttpConnectionPool::kPerKey);
    EXPECT_TRUE(closed[0] && closed[1]);
    EXPECT_FALSE(closed[2] || closed[3] || closed[4] || closed[5] || otherClosed);
    for (size_t i = 0; i < CHttpConnectionPool::kPerKey; ++i) {
        std::unique_ptr<CStream> taken = pool.Take("a");
        ASSERT_NE(taken, nullptr);
        EXPECT_NE(taken.get(), streams[0]);
        EXPECT_NE(taken.get(), streams[1]);
    }
    pool.CloseAll();
}

TEST_F(HttpConnectionPoolTest, ASurplusTakenBackInTimeIsNeverClosed) {
    bool closed[6] = {};
    for (int i = 0; i < 6; ++i) Put("a", &closed[i]);
    // Two downloads start and take the newest; what is left is within the cap.
    std::unique_ptr<CStream> first = pool.Take("a");
    std::unique_ptr<CStream> second = pool.Take("a");
    clock.Advance(CHttpConnectionPool::kSurplusMs);
    pool.Expire();
    EXPECT_EQ(pool.IdleCount("a"), CHttpConnectionPool::kPerKey);
    for (bool c : closed) EXPECT_FALSE(c);
    pool.CloseAll();  // while the flags are still there
}

TEST(HttpConnectionPoolTimerTest, ClosesALingeringSurplusWithoutBeingAsked) {
    CEventLoop loop;
    ASSERT_TRUE(loop.Start());
    std::unique_ptr<CHttpConnectionPool> pool;
    bool closed[5] = {};
    test::RunOnLoop(loop, [&] {
        pool = std::make_unique<CHttpConnectionPool>(loop);
        for (int i = 0; i < 5; ++i)
            pool->Put("a", std::make_unique<CIdleStream>(loop, &closed[i]));
    });
    size_t idle = 0;
    bool oldestClosed = false, newestClosed = true;
    EXPECT_TRUE(test::WaitFor([&] {
        test::RunOnLoop(loop, [&] {
            idle = pool->IdleCount("a");
            oldestClosed = closed[0];
            newestClosed = closed[4];
        });
        return idle == CHttpConnectionPool::kPerKey;
    }, std::chrono::seconds(5)));
    test::RunOnLoop(loop, [&] { pool.reset(); });
    loop.Stop();
    EXPECT_TRUE(oldestClosed);
    EXPECT_FALSE(newestClosed);
}

TEST_F(HttpConnectionPoolTest, KeepsAtMostSixtyFourInAllDroppingTheOldest) {
    bool oldestClosed = false;
    Put("key0", &oldestClosed);
    for (int i = 1; i < 70; ++i) Put("key" + std::to_string(i));
    EXPECT_EQ(pool.IdleCount(), CHttpConnectionPool::kTotal);
    EXPECT_TRUE(oldestClosed);
    EXPECT_EQ(pool.IdleCount("key0"), 0u);
    EXPECT_EQ(pool.IdleCount("key69"), 1u);
}

TEST_F(HttpConnectionPoolTest, ClosesConnectionsIdleForFifteenSeconds) {
    bool oldClosed = false;
    bool youngClosed = false;
    Put("a", &oldClosed);
    clock.Advance(10000);
    Put("b", &youngClosed);
    clock.Advance(CHttpConnectionPool::kIdleMs - 10001);
    pool.Expire();
    EXPECT_EQ(pool.IdleCount(), 2u);
    clock.Advance(1);
    pool.Expire();
    EXPECT_TRUE(oldClosed);
    EXPECT_FALSE(youngClosed);
    EXPECT_EQ(pool.IdleCount(), 1u);
    clock.Advance(10000);
    pool.Expire();
    EXPECT_TRUE(youngClosed);
    EXPECT_EQ(pool.IdleCount(), 0u);
}

TEST_F(HttpConnectionPoolTest, ArmsItsTimerOnlyWhileHoldingConnections) {
    const size_t before = loop.Timers().IsEmpty() ? 0 : 1;
    EXPECT_EQ(before, 0u);
    Put("a");
    EXPECT_FALSE(loop.Timers().IsEmpty());
    std::unique_ptr<CStream> taken = pool.Take("a");
    EXPECT_TRUE(loop.Timers().IsEmpty());
    Put("a");
    pool.CloseAll();
    EXPECT_TRUE(loop.Timers().IsEmpty());
}

TEST_F(HttpConnectionPoolTest, DropsAConnectionItsServerClosed) {
    bool closed = false;
    CIdleStream* stream = Put("a", &closed);
    stream->Readable.Raise(stream);  // a report that brings nothing: still idle
    EXPECT_EQ(pool.IdleCount(), 1u);
    stream->peerClosed = true;
    stream->Readable.Raise(stream);
    EXPECT_TRUE(closed);
    EXPECT_EQ(pool.IdleCount(), 0u);
    EXPECT_EQ(pool.Take("a"), nullptr);
}

TEST_F(HttpConnectionPoolTest, DropsAConnectionThatFails) {
    bool closed = false;
    CIdleStream* stream = Put("a", &closed);
    stream->Failed.Raise(104, stream);
    EXPECT_TRUE(closed);
    EXPECT_EQ(pool.IdleCount(), 0u);
}

// When an exchange gives its connection back: one scripted answer per case, read to its end
// (or not), then closed. The connection stays open after the scripted bytes unless the case
// ends it.
struct TKeepCase {
    const char* name;
    std::string answer;
    bool readBody;
    bool serverCloses;
    bool kept;
    std::string requestConnection = "keep-alive";
};

class ExchangeKeepTest : public testing::TestWithParam<TKeepCase> {};

TEST_P(ExchangeKeepTest, KeepsOnlyAConnectionWhoseBodyEndedCleanly) {
    const TKeepCase& c = GetParam();
    CEventLoop loop;
    CHttpConnectionPool pool(loop);
    {
        CHttpRequest request = test::MakeRequest("http://127.0.0.1:1/x");
        request.SetHeader("Connection", c.requestConnection);
        auto factory = [&c](CEventLoop&, const CUrl&) -> std::unique_ptr<CStream> {
            auto stream = std::make_unique<test::CMemoryStream>(c.answer);
            if (!c.serverCloses) stream->AddPending().AddPending().AddPending();
            return stream;
        };
        CHttpExchange exchange(loop, request, factory, nullptr, THttpReuse{&pool, "k"});
        ASSERT_EQ(exchange.Start(), IoDone) << c.name;
        if (c.readBody) {
            char buffer[256];
            for (int i = 0; i < 100; ++i) {
                size_t got = 0;
                const TIoResult result = exchange.ReadBody(buffer, sizeof buffer, got);
                if (result != IoDone || got == 0) break;
            }
        }
        exchange.Close();
    }
    EXPECT_EQ(pool.IdleCount(), c.kept ? 1u : 0u) << c.name;
    pool.CloseAll();
    loop.RunDeferred();
}

const std::string kOk11 = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n";
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeKeepTest,
    testing::Values(
        TKeepCase{"length read", kOk11 + "\r\nabc", true, false, true},
        TKeepCase{"length left unread is drained", kOk11 + "\r\nabc", false, false, true},
        TKeepCase{"chunked read", kChunked, true, false, true},
        TKeepCase{"chunked terminator drained", kChunked, false, false, true},
        TKeepCase{"server says close", kOk11 + "Connection: close\r\n\r\nabc", true, false,
                  false},
        TKeepCase{"request said close", kOk11 + "\r\nabc", true, false, false, "close"},
        TKeepCase{"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc",
                  true, false, false},
        TKeepCase{"HTTP/1.0 with keep-alive",
                  "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 3\r\n\r\nabc",
                  true, false, true},
        TKeepCase{"body ends at the close", "HTTP/1.1 200 OK\r\n\r\nabc", true, true, false},
        TKeepCase{"bytes past the body", kOk11 + "\r\nabcHTTP/1.1", true, false, false},
        TKeepCase{"body cut short", kOk11 + "\r\nab", true, true, false},
        TKeepCase{"remainder not there yet", "HTTP/1.1 200 OK\r\nContent-Length: 300\r\n\r\nab",
                  false, false, false},
        TKeepCase{"a redirect's body", "HTTP/1.1 302 Found\r\nLocation: /y\r\nContent-Length: 2\r\n\r\nhi",
                  false, false, true}),
    [](const testing::TestParamInfo<TKeepCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p != 0; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

// A kept connection that the server closed meanwhile fails before any of the head: the
// exchange goes on over one new connection, and only once.
TEST(ExchangeRetryTest, ReplacesAFailedKeptConnectionOnce) {
    for (const bool freshFails : {false, true}) {
        CEventLoop loop;
        CHttpConnectionPool pool(loop);
        {
            auto dead = std::make_unique<test::CMemoryStream>();
            dead->FailWith(104);
            pool.Put("k", std::move(dead));
            int made = 0;
            auto factory = [&](CEventLoop&, const CUrl&) -> std::unique_ptr<CStream> {
                ++made;
                auto stream = std::make_unique<test::CMemoryStream>();
                if (freshFails)
                    stream->FailWith(104);
                else
                    stream->AddData(kOk11 + "\r\nabc").AddPending();
                return stream;
            };
            CHttpRequest request = test::MakeRequest("http://127.0.0.1:1/x");
            request.SetHeader("Connection", "keep-alive");
            CHttpExchange exchange(loop, request, factory, nullptr, THttpReuse{&pool, "k"});
            EXPECT_EQ(exchange.Start(), freshFails ? IoFailed : IoDone);
            EXPECT_EQ(made, 1);
            EXPECT_FALSE(exchange.IsReused());
            if (freshFails) {
                EXPECT_EQ(exchange.GetLastError(), 104);
            }
            exchange.Close();
        }
        pool.CloseAll();
        loop.RunDeferred();
    }
}

// Whole downloads through the engine against a keep-alive server.
class ConnectionReuseTest : public test::CEngineFixture {
protected:
    explicit ConnectionReuseTest(int32_t retries = 2) : CEngineFixture(retries) {}
    void SetUp() override {
        CEngineFixture::SetUp();
        server.SetKeepAlive(true);
    }
    THttpRoute File(int64_t size, uint32_t seed) {
        THttpRoute route;
        route.size = size;
        route.seed = seed;
        return route;
    }
    // Downloads target from the server under host with n connections and checks the bytes.
    void Fetch(const std::string& target, const std::string& name, int n = 1,
               const std::string& host = "127.0.0.1", const std::string& user = "",
               const std::string& password = "") {
        test::TDownloadOrder order(
            "http://" + host + ":" + std::to_string(server.Port()) + target, folder.Path(),
            name, n);
        order.user = user;
        order.password = password;
        const test::TDownloadResult result = test::RunDownload(order, 30000);
        ASSERT_EQ(result.state, DL_STATE_COMPLETED) << target << " error " << result.error;
        EXPECT_EQ(test::FileSha256(folder.Path() + name), expected[target]) << target;
    }
    void Serve(const std::string& target, const THttpRoute& route) {
        server.SetRoute(target, route);
        expected[target] = test::Sha256Hex(test::CHttpTestServer::Entity(route));
    }
    std::vector<test::TRecordedRequest> RequestsFor(const std::string& target) {
        std::vector<test::TRecordedRequest> out;
        for (const auto& request : server.Requests())
            if (request.target == target) out.push_back(request);
        return out;
    }

    test::CHttpTestServer server;
    std::map<std::string, std::string> expected;
};

TEST_F(ConnectionReuseTest, DownloadsOneAfterAnotherShareOneConnection) {
    for (int i = 0; i < 4; ++i) Serve("/f" + std::to_string(i), File(20000 + i, 10 + i));
    for (int i = 0; i < 4; ++i) Fetch("/f" + std::to_string(i), "f" + std::to_string(i));
    EXPECT_EQ(server.Connections(), 1);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.connection, 1);
        EXPECT_EQ(request.fields.at("Connection"), "keep-alive");
    }
}

TEST_F(ConnectionReuseTest, RangesOfOneDownloadGoOverKeptConnections) {
    // Sent in drips, so that every connection opens and each one ends its stretch at its own
    // pace, however fast the machine: an unthrottled local server can finish the file before
    // the third connection starts. Which stretches end cleanly still depends on the order the
    // connections finish in, so the download is repeated (at most three times) until one shows
    // a connection that carried a second request.
    THttpRoute big = File(6 << 20, 3);
    big.dripBytes = 64 * 1024;
    big.dripDelayMs = 5;
    Serve("/big", big);
    bool reusedOnce = false;
    int bounded = 0;
    for (int attempt = 0; attempt < 3 && !reusedOnce; ++attempt) {
        const size_t seen = RequestsFor("/big").size();
        Fetch("/big", "big" + std::to_string(attempt), 4);
        const auto all = RequestsFor("/big");
        std::map<int, int> perConnection;
        for (size_t k = seen; k < all.size(); ++k) {
            ++perConnection[all[k].connection];
            // Connections that move ask for a bounded stretch ("bytes=N-M").
            const auto range = all[k].fields.find("Range");
            if (range != all[k].fields.end() &&
                std::isdigit(static_cast<unsigned char>(range->second.back())))
                ++bounded;
        }
        for (const auto& [connection, count] : perConnection) reusedOnce |= count > 1;
    }
    EXPECT_GE(bounded, 1);
    EXPECT_TRUE(reusedOnce);
}

TEST_F(ConnectionReuseTest, AServerThatClosesAnIdleConnectionCostsNoFailure) {
    Serve("/a", File(30000, 1));
    Serve("/b", File(30000, 2));
    Fetch("/a", "a");
    ASSERT_EQ(server.Connections(), 1);
    ASSERT_TRUE(test::WaitFor([&] { return server.IdleConnections() != 0; }));
    server.CloseIdleConnections();
    Fetch("/b", "b");
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(ConnectionReuseTest, AnAnswerWithConnectionCloseIsNotReused) {
    THttpRoute closing = File(25000, 4);
    closing.closeConnection = true;
    Serve("/a", closing);
    Serve("/b", closing);
    Fetch("/a", "a");
    Fetch("/b", "b");
    EXPECT_EQ(server.Connections(), 2);
}

// With no retries at all, a failure of the download's connection would end it: the kept
// connection that the server drops without an answer must be replaced unseen.
class ConnectionReuseNoRetryTest : public ConnectionReuseTest {
protected:
    ConnectionReuseNoRetryTest() : ConnectionReuseTest(0) {}
};

TEST_F(ConnectionReuseNoRetryTest, AKeptConnectionDroppedBeforeTheHeadIsReplacedOnce) {
    Serve("/a", File(20000, 5));
    const THttpRoute good = File(40000, 6);
    THttpRoute dropped = good;
    dropped.raw = "HTTP/1.1 200 OK\r\n";
    dropped.cutAt = 0;  // reads the request, closes without a byte
    Serve("/b", good);
    server.SetRoute("/b", dropped);
    server.SetRequestHook([this, good](const test::TRecordedRequest& request) {
        if (request.target == "/b") server.SetRoute("/b", good);
    });
    Fetch("/a", "a");
    Fetch("/b", "b");
    const auto requests = RequestsFor("/b");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].connection, 1);  // the kept one
    EXPECT_EQ(requests[1].connection, 2);  // its one replacement
    EXPECT_EQ(server.Connections(), 2);
}

// 127.0.0.1 and localhost reach the same listener but are different origins: the login and
// the cookies of one never travel to the other, and neither does its connection.
TEST_F(ConnectionReuseTest, CredentialsAndConnectionsStayWithTheirOrigin) {
    THttpRoute withCookie = File(20000, 7);
    withCookie.fields.push_back({"Set-Cookie", "sid=secret-of-ip; Path=/"});
    Serve("/login", withCookie);
    Serve("/other", File(20000, 8));
    Serve("/again", File(20000, 9));
    Fetch("/login", "login", 1, "127.0.0.1", "alice", "pw");
    Fetch("/other", "other", 1, "localhost");
    Fetch("/again", "again", 1, "127.0.0.1");
    const auto login = RequestsFor("/login");
    const auto other = RequestsFor("/other");
    const auto again = RequestsFor("/again");
    ASSERT_EQ(login.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(login[0].fields.count("Authorization"), 1u);
    EXPECT_NE(other[0].connection, login[0].connection);
    EXPECT_EQ(other[0].fields.count("Authorization"), 0u);
    EXPECT_EQ(other[0].fields.count("Cookie"), 0u);
    // Back on the first origin: its kept connection, its cookie, and no login that this
    // request did not carry itself.
    EXPECT_EQ(again[0].connection, login[0].connection);
    EXPECT_EQ(again[0].fields.count("Authorization"), 0u);
    EXPECT_EQ(server.Connections(), 2);
}

}  // namespace
}  // namespace orv
