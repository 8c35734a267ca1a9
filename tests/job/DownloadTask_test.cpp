// The task's states and messages on a real network thread.
#include <gtest/gtest.h>

#include "api/EngineInstances.h"
#include "job/DownloadTask.h"
#include "support/LoopHelpers.h"
#include "support/SilentServer.h"
#include "orvanth.h"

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
    // A task that, once started, connects to a server that never answers.
    std::unique_ptr<CDownloadTask> SilentTask() {
        auto task = std::make_unique<CDownloadTask>(loop, true, DefaultEngineContext());
        CDownloadRequest request;
        request.strUrl = silent.Url();
        task->AttachRequest(request);
        task->SetSaveFolder(u"/tmp/");
        return task;
    }
    CEventLoop loop;
    test::CSilentServer silent;
};

TEST_F(DownloadTaskTest, StopCarryingAnEventSetsItInEveryState) {
    // new -> stopped; start pending -> stopped; stopped stays stopped.
    CDownloadTask task(loop, true, DefaultEngineContext());
    CEvent done;
    Deliver(task, MSG_STOP, reinterpret_cast<uintptr_t>(&done));
    done.Wait();
    EXPECT_EQ(task.GetState(), kStateStopped);
    Deliver(task, MSG_STOP, reinterpret_cast<uintptr_t>(&done));
    done.Wait();
    EXPECT_EQ(task.GetState(), kStateStopped);

    auto started = SilentTask();
    started->Start();
    Deliver(*started, MSG_STOP, reinterpret_cast<uintptr_t>(&done));
    done.Wait();
    EXPECT_EQ(started->GetState(), kStateStopped);

    CDownloadTask failed(loop, true, DefaultEngineContext());  // no URL: the start fails
    failed.Start();
    RunOnLoop(loop, [] {});
    EXPECT_EQ(failed.GetState(), kStateFailed);
    EXPECT_EQ(failed.GetError(), DL_ERR_BAD_URL);
    Deliver(failed, MSG_STOP, reinterpret_cast<uintptr_t>(&done));
    done.Wait();
    EXPECT_EQ(failed.GetState(), kStateFailed);
}

TEST_F(DownloadTaskTest, StartOnlyFromNew) {
    auto task = SilentTask();
    task->Start();
    EXPECT_FALSE(task->IsIdle());
    task->Start();
    RunOnLoop(loop, [] {});
    EXPECT_EQ(task->GetState(), kStateRunning);
    task->Stop(true);
    EXPECT_EQ(task->GetState(), kStateStopped);
    EXPECT_TRUE(task->IsIdle());
    task->Start();
    EXPECT_EQ(task->GetState(), kStateStopped);
}

TEST_F(DownloadTaskTest, UnknownMessagesAreNotHandled) {
    CDownloadTask task(loop, true, DefaultEngineContext());
    EXPECT_FALSE(Deliver(task, 1029));
    EXPECT_FALSE(Deliver(task, 0));
    EXPECT_EQ(task.GetState(), kStateNew);
}

TEST_F(DownloadTaskTest, SynchronousStopWithoutLoopThread) {
    // A task outliving the network thread must still be destroyable without a hang.
    auto task = SilentTask();
    task->Start();
    loop.Stop();
    // Still under way when the loop ended, so the destructor has to end the run without it.
    EXPECT_FALSE(task->IsIdle());
    task.reset();
}

TEST_F(DownloadTaskTest, ReportedValuesKeepTheirInitialValues) {
    CDownloadTask task(loop, false, DefaultEngineContext());
    task.Stop(true);
    EXPECT_EQ(task.GetFileSize(), -1);
    EXPECT_EQ(task.GetDownloadedSize(), 0);
    EXPECT_EQ(task.GetSpeed(), 0);
    EXPECT_TRUE(task.GetFileName().empty());
    EXPECT_TRUE(task.GetStateFilePath().empty());
}

}  // namespace
}  // namespace orv
