// Timers are driven here through the queue with explicit clock values, so nothing sleeps.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "io/EventLoop.h"
#include "support/fakes/FakeClock.h"

namespace orv {
namespace {

struct FireLog {
    std::vector<int> fired;
    void Add(int id) { fired.push_back(id); }
};

class CountingTimer : public CTimer {
public:
    CountingTimer(CEventLoop& loop, FireLog& log, int id) : CTimer(loop), m_log(log), m_id(id) {}
    void Fire() override {
        m_log.Add(m_id);
        CTimer::Fire();
    }

private:
    FireLog& m_log;
    int m_id;
};

class TimerQueueTest : public ::testing::Test {
protected:
    CEventLoop loop;  // never started: the test thread plays the loop thread
    FireLog log;
    uint64_t Now() const { return loop.NowMs(); }
};

TEST_F(TimerQueueTest, SameDueTimeFiresInArmingOrderAndStopLeavesTheOther) {
    CountingTimer a(loop, log, 1), b(loop, log, 2), c(loop, log, 3);
    a.Start(1000);
    b.Start(1000);
    c.Start(1000);
    b.Stop();
    EXPECT_FALSE(b.IsActive());
    EXPECT_TRUE(a.IsActive());
    loop.Timers().ProcessDue(Now() + 1500);
    EXPECT_EQ(log.fired, (std::vector<int>{1, 3}));
}

TEST_F(TimerQueueTest, StartOnActiveTimerKeepsFirstSchedule) {
    CountingTimer a(loop, log, 1);
    a.Start(1000);
    a.Start(10);
    loop.Timers().ProcessDue(Now() + 500);
    EXPECT_TRUE(log.fired.empty());
    loop.Timers().ProcessDue(Now() + 1100);
    EXPECT_EQ(log.fired.size(), 1u);
}

TEST_F(TimerQueueTest, TimerIsPeriodicAndReArmedBeforeListenersRun) {
    CountingTimer a(loop, log, 1);
    a.Start(100);
    const uint64_t base = Now();
    loop.Timers().ProcessDue(base + 150);
    EXPECT_TRUE(a.IsActive());  // re-armed at now + interval
    EXPECT_EQ(loop.Timers().MillisecondsToNext(base + 150), 100);
    loop.Timers().ProcessDue(base + 260);
    EXPECT_EQ(log.fired.size(), 2u);
}

struct StopInListener {
    CTimer* timer = nullptr;
    int calls = 0;
    void OnFired(CTimer* t) {
        ++calls;
        t->Stop();
    }
};

TEST_F(TimerQueueTest, StopFromListenerCancelsNextExpiry) {
    CTimer t(loop);
    StopInListener listener;
    t.Fired.Subscribe(&listener, &StopInListener::OnFired);
    t.Start(10);
    loop.Timers().ProcessDue(Now() + 20);
    loop.Timers().ProcessDue(Now() + 100);
    EXPECT_EQ(listener.calls, 1);
    EXPECT_FALSE(t.IsActive());
    EXPECT_TRUE(loop.Timers().IsEmpty());
}

// Owners end a timer from its own listener through the loop's deferred phase, never by
// deleting it inside the raise.
struct DeleteInListener {
    CEventLoop* loop = nullptr;
    CTimer* timer = nullptr;
    void OnFired(CTimer*) {
        loop->DeleteLater(std::unique_ptr<CTimer>(timer));
        timer = nullptr;
    }
};

TEST_F(TimerQueueTest, TimerDestroyedByItsOwnListener) {
    DeleteInListener listener;
    listener.loop = &loop;
    listener.timer = new CTimer(loop);
    listener.timer->Fired.Subscribe(&listener, &DeleteInListener::OnFired);
    listener.timer->Start(10);
    loop.Timers().ProcessDue(Now() + 20);
    loop.RunDeferred();
    EXPECT_EQ(listener.timer, nullptr);
    EXPECT_TRUE(loop.Timers().IsEmpty());
}

TEST_F(TimerQueueTest, WaitIsBoundedByTheNearestTimer) {
    CountingTimer a(loop, log, 1);
    EXPECT_EQ(loop.Timers().MillisecondsToNext(Now()), -1);
    a.Start(300);
    // Read after Start: the clock may tick between the two, and the wait counts from Start.
    const uint64_t base = Now();
    EXPECT_LE(loop.Timers().MillisecondsToNext(base), 300);
    EXPECT_GT(loop.Timers().MillisecondsToNext(base), 0);
    EXPECT_EQ(loop.Timers().MillisecondsToNext(base + 1000), 0);
}

TEST_F(TimerQueueTest, ManyTimersFireByDueTimeThenArmingOrderWhateverWasStopped) {
    // 60 timers over five intervals, armed in a shuffled order; every third is stopped and
    // some of those armed again, so entries are reused at other places in the queue. A
    // still clock: all are armed at the same time.
    CEventLoop still;
    test::CFakeClock clock;
    still.SetClock(clock);
    std::vector<std::unique_ptr<CountingTimer>> timers;
    for (int i = 0; i < 60; ++i) timers.push_back(std::make_unique<CountingTimer>(still, log, i));
    const auto interval = [](int i) { return static_cast<uint32_t>(100 + (i * 37 % 5) * 100); };
    for (int i = 0; i < 60; ++i) timers[i]->Start(interval(i));
    for (int i = 0; i < 60; i += 3) timers[i]->Stop();
    for (int i = 0; i < 60; i += 6) timers[i]->Start(interval(i));  // armed last
    still.Timers().ProcessDue(clock.NowMs() + 10000);
    // Expected: by interval; within one, the timers never stopped in index order, then the
    // re-armed ones in index order.
    std::vector<int> expected;
    for (uint32_t ms = 100; ms <= 500; ms += 100) {
        for (int i = 0; i < 60; ++i)
            if (interval(i) == ms && i % 3 != 0) expected.push_back(i);
        for (int i = 0; i < 60; i += 6)
            if (interval(i) == ms) expected.push_back(i);
    }
    EXPECT_EQ(log.fired, expected);
    for (auto& timer : timers) timer->Stop();
    EXPECT_TRUE(still.Timers().IsEmpty());
}

TEST_F(TimerQueueTest, ClearedQueueLeavesItsTimersInactive) {
    CountingTimer a(loop, log, 1);
    a.Start(10);
    loop.Timers().Clear();
    EXPECT_FALSE(a.IsActive());
    a.Start(10);  // may be armed again
    EXPECT_TRUE(a.IsActive());
    loop.Timers().ProcessDue(Now() + 100);
    EXPECT_EQ(log.fired, (std::vector<int>{1}));
}

TEST_F(TimerQueueTest, DestroyedQueueFreesArmedEntriesWithoutFiring) {
    auto queue = std::make_unique<CTimerQueue>();
    CountingTimer owner(loop, log, 1);
    queue->Arm(&owner, 10, Now());
    queue.reset();
    EXPECT_TRUE(log.fired.empty());
}

}  // namespace
}  // namespace orv
