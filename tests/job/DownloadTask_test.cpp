// The task's states and messages on a real network thread.
#include <gtest/gtest.h>

#include "job/DownloadTask.h"
#include "support/LoopHelpers.h"

namespace orv {
namespace {

using test::RunOnLoop;
using test::WaitFor;

class DownloadTaskTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(loop.Start()); }
    // Delivers a message to the task on the loop thread, as a posted one would be.
    bool Deliver(CDownloadTask& task, int code, uintptr_t first = 0) {
        bool handled = false;
        RunOnLoop(loop, [&] { task.HandleMessage(code, first, 0, &handled); });
        return handled;
    }
    CEventLoop loop;
};

TEST_F(DownloadTaskTest, StopCarryingAnEventSetsItInEveryState) {
    // new -> stopped; start pending -> stopped; stopped stays stopped.
    CDownloadTask task(loop, true);
    CEvent done;
    Deliver(task, MSG_STOP, reinterpret_cast<uintptr_t>(&done));
    done.Wait();
    EXPECT_EQ(task.GetState(), kStateStopped);
    Deliver(task, MSG_STOP, reinterpret_cast<uintptr_t>(&done));
    done.Wait();
    EXPECT_EQ(task.GetState(), kStateStopped);

    CDownloadTask started(loop, true);
    started.Start();
    Deliver(started, MSG_STOP, reinterpret_cast<uintptr_t>(&done));
    done.Wait();
    EXPECT_EQ(started.GetState(), kStateStopped);
}

TEST_F(DownloadTaskTest, StartOnlyFromNew) {
    CDownloadTask task(loop, true);
    task.Start();
    EXPECT_EQ(task.GetState(), kStateStartPending);
    EXPECT_FALSE(task.IsIdle());
    task.Start();
    RunOnLoop(loop, [] {});
    EXPECT_EQ(task.GetState(), kStateStartPending);  // no run yet: stays pending
    task.Stop(true);
    EXPECT_EQ(task.GetState(), kStateStopped);
    EXPECT_TRUE(task.IsIdle());
    task.Start();
    EXPECT_EQ(task.GetState(), kStateStopped);
}

TEST_F(DownloadTaskTest, UnknownMessagesAreNotHandled) {
    CDownloadTask task(loop, true);
    EXPECT_FALSE(Deliver(task, 1029));
    EXPECT_FALSE(Deliver(task, 0));
    EXPECT_TRUE(Deliver(task, MSG_CLEANUP));  // nothing to clean up on a fresh task
    EXPECT_EQ(task.GetState(), kStateNew);
}

TEST_F(DownloadTaskTest, SynchronousStopWithoutLoopThread) {
    // A task outliving the network thread must still be destroyable without a hang.
    auto task = std::make_unique<CDownloadTask>(loop, true);
    task->Start();
    loop.Stop();
    task.reset();
    SUCCEED();
}

TEST_F(DownloadTaskTest, ReportedValuesKeepTheirInitialValues) {
    CDownloadTask task(loop, false);
    task.Stop(true);
    EXPECT_EQ(task.GetFileSize(), -1);
    EXPECT_EQ(task.GetDownloadedSize(), 0);
    EXPECT_EQ(task.GetSpeed(), 0);
    EXPECT_TRUE(task.GetFileName().empty());
    EXPECT_TRUE(task.GetStateFilePath().empty());
}

}  // namespace
}  // namespace orv
