#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/StateChanges.h"
#include "support/LoopHelpers.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::RunOnLoop;
using test::WaitFor;

struct CountingTarget : IMessageTarget {
    std::atomic<int> count{0};
    std::mutex mutex;
    std::vector<uintptr_t> seen;
    int HandleMessage(int code, uintptr_t first, uintptr_t, bool* handled) override {
        std::lock_guard<std::mutex> hold(mutex);
        seen.push_back(first);
        ++count;
        *handled = true;
        return code;
    }
};

class EventLoopTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(loop.Start()); }
    CEventLoop loop;
};

TEST_F(EventLoopTest, PostedMessagesArriveInOrder) {
    CountingTarget target;
    TTargetRef* ref = loop.NewTargetRef(&target);
    for (uintptr_t i = 0; i < 1000; ++i) loop.PostMessageTo(ref, 1, i, 0);
    loop.Wake();
    ASSERT_TRUE(WaitFor([&] { return target.count == 1000; }));
    for (uintptr_t i = 0; i < 1000; ++i) EXPECT_EQ(target.seen[i], i);
    loop.ReleaseTargetRef(ref);
}

TEST_F(EventLoopTest, AMillionMessagesFromTwoThreads) {
    CountingTarget target;
    TTargetRef* ref = loop.NewTargetRef(&target);
    auto post = [&] {
        for (int i = 0; i < 500000; ++i) {
            loop.PostMessageTo(ref, 1, 0, 0);
            if (i % 1000 == 0) loop.Wake();
        }
        loop.Wake();
    };
    std::thread a(post), b(post);
    a.join();
    b.join();
    ASSERT_TRUE(WaitFor([&] { return target.count == 1000000; }, 60s));
    loop.ReleaseTargetRef(ref);
}

TEST_F(EventLoopTest, MessagesForAReleasedTargetAreDropped) {
    CountingTarget target;
    TTargetRef* ref = loop.NewTargetRef(&target);
    std::atomic<bool> posted{false};
    // Runs on the loop while two messages for target wait behind it, then releases target.
    struct Releaser : IMessageTarget {
        CEventLoop* loop;
        TTargetRef* ref;
        std::atomic<bool>* posted;
        int HandleMessage(int, uintptr_t, uintptr_t, bool*) override {
            while (!*posted) std::this_thread::sleep_for(1ms);
            loop->ReleaseTargetRef(ref);
            return 0;
        }
    } releaser;
    releaser.loop = &loop;
    releaser.ref = ref;
    releaser.posted = &posted;
    TTargetRef* releaserRef = loop.NewTargetRef(&releaser);
    loop.PostMessageTo(releaserRef, 1, 0, 0);
    loop.PostMessageTo(ref, 1, 0, 0);
    loop.PostMessageTo(ref, 1, 0, 0);
    posted = true;
    loop.Wake();
    RunOnLoop(loop, [] {});
    EXPECT_EQ(target.count, 0);
    loop.ReleaseTargetRef(releaserRef);
}

TEST_F(EventLoopTest, CallOnLoopWakesTheLoop) {
    // No timer is armed, so the loop waits without a limit: a call that did not wake it would
    // never return.
    CountingTarget target;
    for (int i = 0; i < 40; ++i) {
        TLoopCall call;
        call.target = &target;
        call.code = 5;
        int result = 0;
        call.result = &result;
        loop.CallOnLoop(call);
        EXPECT_EQ(result, 5);
    }
}

TEST_F(EventLoopTest, CallOnLoopRunsOnTheLoopThread) {
    std::thread::id where;
    RunOnLoop(loop, [&] { where = std::this_thread::get_id(); });
    EXPECT_EQ(where, loop.LoopThreadId());
    EXPECT_NE(where, std::this_thread::get_id());
}

TEST_F(EventLoopTest, StopDropsQueuedMessagesAndTimers) {
    CountingTarget target;
    TTargetRef* ref = loop.NewTargetRef(&target);
    struct Counter {
        int fired = 0;
        void On(CTimer*) { ++fired; }
    } counter;
    CTimer timer(loop);
    RunOnLoop(loop, [&] {
        timer.Fired.Subscribe(&counter, &Counter::On);
        timer.Start(60000);
    });
    ASSERT_TRUE(WaitFor([&] { return loop.IsWaiting(); }));  // the loop is back in its wait
    for (int i = 0; i < 10; ++i) loop.PostMessageTo(ref, 1, 0, 0);  // queued, no wake-up
    loop.Stop();  // wakes the loop: the timer is a minute away
    EXPECT_FALSE(loop.IsRunning());
    EXPECT_EQ(target.count, 0);
    EXPECT_EQ(counter.fired, 0);
    EXPECT_TRUE(loop.Timers().IsEmpty());
    // With no loop thread the release runs on the caller's thread and frees the cell.
    loop.ReleaseTargetRef(ref);
}

TEST_F(EventLoopTest, ReleaseFromForeignThreadWaitsForTheLoop) {
    CountingTarget target;
    TTargetRef* ref = loop.NewTargetRef(&target);
    loop.PostMessageTo(ref, 1, 7, 0);  // queued before the release, no wake-up
    loop.ReleaseTargetRef(ref);
    // The release went through the loop's queue behind the message and returned only once the
    // loop had handled both: the message has arrived, and the target may die now.
    EXPECT_EQ(target.count, 1);
}

TEST_F(EventLoopTest, IdleLoopSleeps) {
    const uint64_t before = loop.Passes();
    std::this_thread::sleep_for(1200ms);
    // No timer armed and nothing posted: the loop waits without a limit, so an idle engine
    // makes no wake-ups (at most the wait that was under way when the test looked).
    EXPECT_LE(loop.Passes() - before, 1u);
}

TEST_F(EventLoopTest, TimersFireOnTheLoop) {
    struct Counter {
        std::atomic<int> fired{0};
        void On(CTimer*) { ++fired; }
    } counter;
    std::unique_ptr<CTimer> timer;
    RunOnLoop(loop, [&] {
        timer = std::make_unique<CTimer>(loop);
        timer->Fired.Subscribe(&counter, &Counter::On);
        timer->Start(5);
    });
    ASSERT_TRUE(WaitFor([&] { return counter.fired >= 3; }));
    RunOnLoop(loop, [&] { timer.reset(); });
}

// An object removed from inside its own call stack must outlive that stack: the deferred phase
// runs after the dispatch that asked for it, in order, including calls deferred meanwhile.
TEST_F(EventLoopTest, DeferredCallsRunAfterTheDispatchInOrder) {
    struct Doomed {
        std::vector<int>* log;
        ~Doomed() { log->push_back(3); }
    };
    std::vector<int> log;
    std::atomic<bool> done{false};
    RunOnLoop(loop, [&] {
        loop.Defer([&] {
            log.push_back(1);
            loop.Defer([&] {
                log.push_back(4);
                done = true;
            });
        });
        loop.Defer([&] { log.push_back(2); });
        auto doomed = std::make_unique<Doomed>();
        doomed->log = &log;
        loop.DeleteLater(std::move(doomed));
        loop.DeleteLater(std::unique_ptr<Doomed>());
        log.push_back(0);
    });
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Changes made during one pass of the loop reach a waiter as one change once the pass is over;
// a change made on any other thread counts at once.
TEST_F(EventLoopTest, StateChangesOfOnePassWakeAWaiterOnce) {
    CStateChanges changes;
    CEventLoop holding;
    holding.SetStateChanges(&changes);
    ASSERT_TRUE(holding.Start());
    uint32_t seen = 0;
    changes.Wait(seen, 0);
    const uint32_t before = seen;
    std::atomic<bool> heldDuringPass{false};
    RunOnLoop(holding, [&] {
        uint32_t inside = before;
        for (int i = 0; i < 3; ++i) changes.Notify();
        heldDuringPass = !changes.Wait(inside, 0);
    });
    EXPECT_TRUE(heldDuringPass);
    ASSERT_TRUE(changes.Wait(seen, 10000));  // released before the loop sleeps
    EXPECT_EQ(seen - before, 1u);

    changes.Notify();
    EXPECT_TRUE(changes.Wait(seen, 0));
    EXPECT_EQ(seen - before, 2u);
    holding.Stop();
}

TEST(EventLoopStoppedTest, DeferredCallsRunWithoutALoopThread) {
    CEventLoop stopped;
    bool ran = false;
    RunOnLoop(stopped, [&] { stopped.Defer([&] { ran = true; }); });
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace orv
