// One connection against scripted clients, a fake task and a fake clock: the range loop,
// reconnecting at a gap, retries, hand-over on failure, redirects and the watchdog, without a
// network, a loop thread or sleeps. Timers are fired by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "core/ErrorText.h"
#include "core/GlobalSettings.h"
#include "core/ProxySettings.h"
#include "io/EventLoop.h"
#include "job/BlockLayout.h"
#include "job/Connection.h"
#include "job/DownloadFacts.h"
#include "job/DownloadJob.h"
#include "io/SpeedLimiter.h"
#include "protocols/CookieJar.h"
#include "support/fakes/FakeClients.h"
#include "support/fakes/FakeClock.h"
#include "support/fakes/FakeFileSystem.h"
#include "support/fakes/FakeTaskSink.h"

namespace orv {
namespace {

using test::CFakeClient;

constexpr int64_t kSize = 16 * 1024;

std::string Body(int64_t size) {
    std::string body(static_cast<size_t>(size), '\0');
    for (int64_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return body;
}

class ConnectionTest : public ::testing::Test {
protected:
    ConnectionTest() {
        settings.SetRetryTimes(2);
        settings.SetRetryInterval(1);
        settings.SetStallTimeout(1000);
        settings.SetLowestSpeedLimit(0, 0);
        context = {&settings, &proxy, &limiter, &jar, &clock, &files, &clients};
        loop.SetClock(clock);
    }
    ~ConnectionTest() override {
        if (job) job->ClearConnections();
        loop.RunDeferred();
    }

    // A job for url with one connection, started.
    CConnection& Open(int64_t size, const std::string& url = "http://example.test/file.bin") {
        request.strUrl = url;
        facts.SetRequest(request);
        facts.SetSize(size);
        sink.facts = &facts;
        job = std::make_unique<CDownloadJob>(facts);
        CConnection& connection =
            job->AddConnection(std::make_unique<CConnection>(*job, sink, loop, resume, context));
        connection.Start();
        return connection;
    }
    // Time goes on by ms: the fake clock moves, and the loop's timers due by then fire.
    void AfterMs(uint64_t ms) {
        clock.Advance(ms);
        loop.Timers().ProcessDue(clock.NowMs());
    }
    void Ranges(std::initializer_list<TByteRange> ranges) {
        sink.ranges.insert(sink.ranges.end(), ranges.begin(), ranges.end());
    }

    const int64_t sub = TBlockLayout::SubBlockSizeFor(TBlockLayout::BlockSizeFor(kSize));
    const std::string body = Body(kSize);
    CGlobalSettings settings;
    CProxySettings proxy;
    CSpeedLimiter limiter;
    CCookieJar jar;
    test::CFakeClock clock;
    test::CFakeFileSystem files;
    test::CFakeClientFactory clients;
    TEngineContext context;
    test::CFakeTaskSink sink;
    CEventLoop loop;  // not started: its timers and deferred phase are driven by the test
    TSignal<> resume;
    CDownloadRequest request;
    CDownloadFacts facts;
    std::unique_ptr<CDownloadJob> job;
};

TEST_F(ConnectionTest, RangesThatFollowEachOtherComeFromOneStream) {
    // The first answer is cut for an unknown size; once the size is known the task is asked
    // again, then the stream continues range after range.
    Ranges({{0, sub}, {0, sub}, {sub, sub}, {2 * sub, sub}, {3 * sub, sub}});
    Open(kSize);
    ASSERT_EQ(clients.made.size(), 1u);
    EXPECT_EQ(clients.Last().offset, 0);
    clients.Last().Head(kSize);
    clients.Last().Feed(body);
    EXPECT_EQ(sink.sizes, std::vector<int64_t>{kSize});
    EXPECT_EQ(sink.Joined(), body);
    ASSERT_FALSE(sink.received.empty());
    EXPECT_EQ(sink.received.front().offset, 0);
    EXPECT_EQ(clients.made.size(), 1u);
    EXPECT_TRUE(sink.failures.empty());
}

TEST_F(ConnectionTest, AGapReconnectsAtItsOffsetWithTheKnownSize) {
    Ranges({{0, sub}, {0, sub}, {2 * sub, sub}});
    Open(kSize);
    CFakeClient* first = &clients.Last();
    first->Head(kSize);
    first->Feed(body.substr(0, static_cast<size_t>(sub)));
    ASSERT_EQ(clients.made.size(), 2u);
    EXPECT_TRUE(first->closed);
    CFakeClient& second = clients.Last();
    EXPECT_EQ(second.offset, 2 * sub);
    EXPECT_EQ(second.knownSize, kSize);
    second.Head(kSize);
    second.Feed(body.substr(static_cast<size_t>(2 * sub), static_cast<size_t>(sub)));
    ASSERT_EQ(sink.received.size(), 2u);
    EXPECT_EQ(sink.received[0].offset, 0);
    EXPECT_EQ(sink.received[0].bytes, body.substr(0, static_cast<size_t>(sub)));
    EXPECT_EQ(sink.received[1].offset, 2 * sub);
    EXPECT_EQ(sink.received[1].bytes,
              body.substr(static_cast<size_t>(2 * sub), static_cast<size_t>(sub)));
    loop.RunDeferred();
    EXPECT_FALSE(clients.Alive(first));  // closed clients end after the dispatch
}

TEST_F(ConnectionTest, FailuresAreRetriedAfterTheIntervalThenReported) {
    for (int i = 0; i < 5; ++i) Ranges({{0, 4096}});
    Open(-1);
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_EQ(clients.made.size(), static_cast<size_t>(attempt + 1));
        EXPECT_TRUE(sink.failures.empty());
        clients.Last().Fail(ECONNRESET);
        if (attempt == 2) break;
        AfterMs(999);
        EXPECT_EQ(clients.made.size(), static_cast<size_t>(attempt + 1)) << "before the interval";
        AfterMs(1);
    }
    // Two retries allowed: the third failure in a row goes to the task.
    EXPECT_EQ(sink.failures, std::vector<int32_t>{ECONNRESET});
    EXPECT_EQ(clients.made.size(), 3u);
}

TEST_F(ConnectionTest, AFailureRaisedInsideAReadIsHandledOnce) {
    for (int i = 0; i < 3; ++i) Ranges({{0, 4096}});
    Open(-1);
    CFakeClient* first = &clients.Last();
    first->Head(-1);
    first->failInsideRead = ECONNRESET;
    first->Feed("x");
    EXPECT_TRUE(first->closed);
    EXPECT_TRUE(clients.Alive(first));  // still inside its own call stack when closed
    AfterMs(1000);
    EXPECT_EQ(clients.made.size(), 2u);  // one retry, not two
    EXPECT_TRUE(sink.failures.empty());
    loop.RunDeferred();
    EXPECT_FALSE(clients.Alive(first));
}

TEST_F(ConnectionTest, AReportedConnectionIsRemovedAfterTheDispatch) {
    settings.SetRetryTimes(0);
    Ranges({{0, 4096}});
    Open(-1);
    CFakeClient* client = &clients.Last();
    sink.onFailed = [this](CConnection& c) { job->RemoveConnection(c, loop); };
    client->Fail(ECONNREFUSED);
    EXPECT_EQ(sink.failures, std::vector<int32_t>{ECONNREFUSED});
    EXPECT_EQ(job->ConnectionCount(), 0u);
    loop.RunDeferred();
    EXPECT_FALSE(clients.Alive(client));
    AfterMs(10000);
    EXPECT_EQ(clients.made.size(), 1u);  // nothing restarts a removed connection
}

TEST_F(ConnectionTest, FailureHandsOverTheWholeSubBlocksReceived) {
    Ranges({{0, sub}, {0, sub}, {sub, sub}, {2 * sub, sub}, {3 * sub, sub}});
    Open(kSize);
    clients.Last().Head(kSize);
    clients.Last().Feed(body.substr(0, static_cast<size_t>(sub + sub / 2)));
    EXPECT_TRUE(sink.received.empty());  // the chunk is not full yet
    clients.Last().Fail(ECONNRESET);
    ASSERT_EQ(sink.received.size(), 1u);
    EXPECT_EQ(sink.received[0].offset, 0);
    EXPECT_EQ(sink.received[0].bytes, body.substr(0, static_cast<size_t>(sub)));
    EXPECT_TRUE(sink.failures.empty());  // retried
}

TEST_F(ConnectionTest, ASlowChunkIsHandedOverInWholeSubBlocks) {
    Ranges({{0, sub}, {0, sub}, {sub, sub}, {2 * sub, sub}, {3 * sub, sub}});
    Open(kSize);
    clients.Last().Head(kSize);
    clients.Last().Feed(body.substr(0, static_cast<size_t>(sub + 10)));
    EXPECT_TRUE(sink.received.empty());
    clock.Advance(100);
    clients.Last().Feed(body.substr(static_cast<size_t>(sub + 10), 10));
    ASSERT_EQ(sink.received.size(), 1u);
    EXPECT_EQ(sink.received[0].bytes, body.substr(0, static_cast<size_t>(sub)));
    // The rest stays with the connection and follows.
    clients.Last().Feed(body.substr(static_cast<size_t>(sub + 20)));
    EXPECT_EQ(sink.Joined(), body);
}

TEST_F(ConnectionTest, SilenceFailsAfterTheStallTimeoutOfTheClock) {
    for (int i = 0; i < 3; ++i) Ranges({{0, 4096}});
    Open(-1);
    AfterMs(750);  // the watchdog looks three times, not long enough
    EXPECT_FALSE(clients.Last().closed);
    AfterMs(250);
    EXPECT_TRUE(clients.made.front()->closed);
    EXPECT_TRUE(sink.failures.empty());  // retried, after the retry interval
    AfterMs(1000);
    EXPECT_EQ(clients.made.size(), 2u);
}

// The lowest speed and the stall timeout bound the wait for the head too, and when the
// server's name has another address a head that does not come moves the connection there
// before the attempt counts as failed. Each case: the settings, how many other addresses
// the factory says there are, the time that passes without a head, and what it leads to.
struct THeadWaitCase {
    const char* name;
    int32_t stallMs;
    int32_t lowestBytes;
    int32_t lowestSeconds;
    int otherAddresses;
    uint64_t silentMs;
    size_t clients;        // made by then (the first included)
    bool firstClosed;
    bool retryCounted;     // the connection waits for its retry interval
};
void PrintTo(const THeadWaitCase& c, std::ostream* os) { *os << c.name; }

class ConnectionHeadWaitTest : public ConnectionTest,
                               public ::testing::WithParamInterface<THeadWaitCase> {};

TEST_P(ConnectionHeadWaitTest, BoundsTheWaitForTheHead) {
    const THeadWaitCase& c = GetParam();
    settings.SetStallTimeout(c.stallMs);
    settings.SetLowestSpeedLimit(c.lowestBytes, c.lowestSeconds);
    clients.otherAddresses = c.otherAddresses;
    for (int i = 0; i < 4; ++i) Ranges({{0, 4096}});
    CConnection& connection = Open(-1);
    for (uint64_t waited = 0; waited < c.silentMs; waited += 50) AfterMs(50);
    EXPECT_EQ(clients.made.size(), c.clients);
    EXPECT_EQ(clients.made.front()->closed, c.firstClosed);
    EXPECT_EQ(connection.State() == kConnWaiting, c.retryCounted);
    EXPECT_EQ(connection.RetryCount(), c.retryCounted ? 1 : 0);
    EXPECT_TRUE(sink.failures.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionHeadWaitTest,
    testing::Values(
        // 100 bytes a second asked for, and no head within the second: too slow, whatever
        // the stall timeout says.
        THeadWaitCase{"LowestSpeedFailsASilentServer", 60000, 100, 1, 0, 1000, 1, true, true},
        THeadWaitCase{"LowestSpeedWaitsItsWindow", 60000, 100, 1, 0, 750, 1, false, false},
        THeadWaitCase{"StallTimeoutBeforeTheHead", 500, 0, 0, 0, 600, 1, true, true},
        // Another address: a new client at once, no retry counted.
        THeadWaitCase{"StallMovesToTheOtherAddress", 500, 0, 0, 1, 600, 2, true, false},
        THeadWaitCase{"SlowMovesToTheOtherAddress", 60000, 100, 1, 1, 1000, 2, true, false},
        // The other address is silent too: then the attempt has failed.
        THeadWaitCase{"EveryAddressSilent", 500, 0, 0, 1, 1200, 2, true, true}),
    [](const testing::TestParamInfo<THeadWaitCase>& info) { return info.param.name; });

TEST_F(ConnectionTest, AfterTheHeadNoOtherAddressIsTried) {
    clients.otherAddresses = 1;
    for (int i = 0; i < 3; ++i) Ranges({{0, 4096}});
    Open(-1);
    clients.Last().Head(-1);
    AfterMs(1000);
    EXPECT_EQ(clients.otherAddressAsked, 0);
    job->ForEachConnection([](CConnection& c) { EXPECT_EQ(c.RetryCount(), 1); });
}

TEST_F(ConnectionTest, SettingsAreCopiedWhenTheConnectionStarts) {
    settings.SetRetryTimes(0);
    Ranges({{0, 4096}});
    Open(-1);
    settings.SetRetryTimes(5);  // too late for this attempt
    job->ForEachConnection([](CConnection& c) { EXPECT_EQ(c.Settings().retryTimes, 0); });
    clients.Last().Fail(ECONNRESET);
    EXPECT_EQ(sink.failures, std::vector<int32_t>{ECONNRESET});
}

struct TRedirectCase {
    const char* target;     // the Location, resolved against the request's URL
    const char* expected;   // the URL the next client is made for
    const char* name;       // the file name the task is offered
    bool keepsLogin;
};

class ConnectionRedirectTest : public ConnectionTest,
                               public ::testing::WithParamInterface<TRedirectCase> {};

TEST_P(ConnectionRedirectTest, FollowsTheLocationWithANewClient) {
    const TRedirectCase& c = GetParam();
    request.strUserName = "user";
    request.strPassword = "secret";
    request.strReferer = "http://referer.test/";
    for (int i = 0; i < 3; ++i) Ranges({{0, 4096}});
    Open(-1, "http://example.test/dir/file.bin");
    CFakeClient& first = clients.Last();
    first.facts.status = 302;
    first.facts.location = c.target;
    first.Fail(kErrHttpRedirect);
    ASSERT_EQ(clients.made.size(), 2u);
    EXPECT_EQ(clients.Last().url, c.expected);
    EXPECT_EQ(job->Request().strUrl, c.expected);
    EXPECT_EQ(job->Request().strReferer, "http://referer.test/");
    EXPECT_EQ(job->Request().strUserName, c.keepsLogin ? "user" : "");
    EXPECT_EQ(job->Redirects(), 1);
    EXPECT_EQ(sink.statuses, std::vector<int32_t>{302});
    EXPECT_EQ(sink.names, std::vector<std::string>{c.name});
    EXPECT_TRUE(sink.failures.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionRedirectTest,
    ::testing::Values(
        TRedirectCase{"/other/new.bin", "http://example.test/other/new.bin", "new.bin", true},
        TRedirectCase{"next.bin", "http://example.test/dir/next.bin", "next.bin", true},
        TRedirectCase{"http://mirror.test/m.bin", "http://mirror.test/m.bin", "m.bin", false},
        TRedirectCase{"https://example.test/s.bin", "https://example.test/s.bin", "s.bin",
                      false}));

TEST_F(ConnectionTest, TooManyRedirectsAreReported) {
    settings.SetRetryTimes(0);
    for (int i = 0; i < 30; ++i) Ranges({{0, 4096}});
    Open(-1);
    for (int i = 0; i <= kMaxRedirects && sink.failures.empty(); ++i) {
        clients.Last().facts.location = "/again";
        clients.Last().Fail(kErrHttpRedirect);
    }
    EXPECT_EQ(sink.failures, std::vector<int32_t>{kErrTooManyRedirects});
    EXPECT_EQ(clients.made.size(), static_cast<size_t>(kMaxRedirects + 1));
}

}  // namespace
}  // namespace orv
