// The task list driving the real engine against a local nginx: downloads run, the tasks file
// keeps what happened, and a stopped download resumes from its state file.
#include <gtest/gtest.h>

#include <unistd.h>

#include "Utf16.h"
#include "model/DlEngine.h"
#include "model/TasksManager.h"
#include "model/UrlTask.h"
#include "support/Downloads.h"
#include "support/Nginx.h"
#include "orvanth.h"

namespace orv {
namespace {

using namespace test;

// Each test gets its own nginx, scratch folder and engine; SetUp skips the test when nginx is not
// installed and fails it, showing the start error, when the server did not start.
class ModelEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CNginx::Available()) GTEST_SKIP() << "nginx is not installed";
        nginx = std::make_unique<CNginx>(TNginxOptions{2 * 1024 * 1024});
        ASSERT_TRUE(nginx->IsRunning()) << nginx->StartError();
    }
    // Builds a task parameter for a URL on the test server, saved into the scratch folder, with
    // four connections unless asked otherwise.
    TUrlTaskCreateParameter Parameter(const std::string& path, int connections = 4) {
        TUrlTaskCreateParameter p;
        p.strUrl = WideFromNarrow(nginx->Url(path));
        p.strSavePath = WideFromNarrow(folder.Path());
        p.nConnections = connections;
        return p;
    }
    // Polls the task as the window's refresh does, until it is no longer running.
    static int32_t WaitIdle(CTask* task, int timeoutMs = 60000) {
        // Polls every 10 ms up to timeoutMs (6000 polls by default); DL_STATE_UNKNOWN_HANDLE
        // counts as busy, and on timeout the current state is returned so the caller's check fails
        // with it.
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            const int32_t state = task->GetState();
            if (state != DL_STATE_RUNNING && state != DL_STATE_UNKNOWN_HANDLE) return state;
            usleep(10000);
        }
        return task->GetState();
    }
    std::unique_ptr<CNginx> nginx;
    CScratchFolder folder;
    CDlEngine engine;
};

TEST_F(ModelEndToEndTest, DownloadSaveAndLoad) {
    // AddFile returns the SHA-256 of the file it serves, compared with the saved file once the
    // manager is gone.
    const std::string sha = nginx->AddFile("m.bin", 2 * 1024 * 1024 + 3, 4);
    const std::string tasksFile = folder.Path() + "OrvanthTasks.dat";
    {
        TasksManager manager(engine, tasksFile);
        manager.Init();
        CUrlTask* task = manager.AddUrlTask(Parameter("/m.bin"));
        task->Start();
        ASSERT_EQ(WaitIdle(task), 3);
        EXPECT_EQ(task->GetFileName(), u"m.bin");
        EXPECT_EQ(task->GetFileSize(), 2 * 1024 * 1024 + 3);
        ASSERT_TRUE(manager.Save());
        manager.Uninit();
    }
    EXPECT_EQ(FileSha256(folder.Path() + "m.bin"), sha);
    TasksManager again(engine, tasksFile);
    again.Init();
    ASSERT_EQ(again.Tasks().size(), 1u);
    auto* loaded = static_cast<CUrlTask*>(again.Tasks().front());
    // CachedState comes from the tasks file, as this manager has not started the task.
    EXPECT_EQ(loaded->CachedState(), DL_STATE_COMPLETED);
    EXPECT_EQ(loaded->DownloadInfo().strFileName, u"m.bin");
    EXPECT_EQ(loaded->DownloadInfo().nFileSize, 2 * 1024 * 1024 + 3);
    again.Uninit();
}

TEST_F(ModelEndToEndTest, StoppedTaskResumesAfterReload) {
    const std::string sha = nginx->AddFile("r.bin", 8 * 1024 * 1024, 8);
    const std::string tasksFile = folder.Path() + "OrvanthTasks.dat";
    {
        TasksManager manager(engine, tasksFile);
        manager.Init();
        CUrlTask* task = manager.AddUrlTask(Parameter("/slow/r.bin"));
        task->Start();
        // Waits at most 3000 polls of 1 ms for the first MiB, then stops the download partway.
        for (int i = 0; i < 3000 && task->GetDownloadedSize() < 1024 * 1024; ++i) usleep(1000);
        task->Stop();
        EXPECT_EQ(WaitIdle(task), 5);
        task->GetFileName();  // refreshes the names the tasks file keeps
        manager.Save();
        manager.Uninit();
    }
    // The stop must leave the state file beside the data, or the restart below could not resume.
    ASSERT_TRUE(FileExists(folder.Path() + "r.bin.cfg"));
    TasksManager again(engine, tasksFile);
    again.Init();
    ASSERT_EQ(again.Tasks().size(), 1u);
    auto* task = static_cast<CUrlTask*>(again.Tasks().front());
    EXPECT_EQ(task->CachedState(), DL_STATE_STOPPED);
    task->Start();  // from the state file
    ASSERT_EQ(WaitIdle(task), 3);
    EXPECT_EQ(FileSha256(folder.Path() + "r.bin"), sha);
    // Resuming keeps the name r.bin rather than choosing "(1)r.bin".
    EXPECT_FALSE(FileExists(folder.Path() + "(1)r.bin"));
    again.Uninit();
}

TEST_F(ModelEndToEndTest, StartWithoutStateFileStartsAfresh) {
    const std::string sha = nginx->AddFile("a.bin", 4 * 1024 * 1024, 9);
    TasksManager manager(engine, folder.Path() + "OrvanthTasks.dat");
    manager.Init();
    CUrlTask* task = manager.AddUrlTask(Parameter("/slow/a.bin"));
    task->Start();
    for (int i = 0; i < 3000 && task->GetDownloadedSize() < 512 * 1024; ++i) usleep(1000);
    task->Stop();
    EXPECT_EQ(WaitIdle(task), 5);
    task->GetFileName();
    // Removing both the state file and the data file leaves nothing to resume, so this start
    // downloads anew and must still produce the whole file.
    unlink((folder.Path() + "a.bin.cfg").c_str());
    unlink((folder.Path() + "a.bin.tmp").c_str());
    task->Start();
    ASSERT_EQ(WaitIdle(task), 3);
    EXPECT_EQ(FileSha256(folder.Path() + "a.bin"), sha);
    manager.Uninit();
}

// A download killed before the first save of its state file leaves NAME.tmp alone (here: the
// state file removed after a stop). Started again, the task takes NAME again instead of
// "(1)NAME" beside a .tmp nothing would claim.
TEST_F(ModelEndToEndTest, AnOrphanTmpOfTheTaskIsNotLeftBehind) {
    const std::string sha = nginx->AddFile("o.bin", 4 * 1024 * 1024, 11);
    TasksManager manager(engine, folder.Path() + "OrvanthTasks.dat");
    manager.Init();
    CUrlTask* task = manager.AddUrlTask(Parameter("/slow/o.bin"));
    task->Start();
    for (int i = 0; i < 3000 && task->GetDownloadedSize() < 512 * 1024; ++i) usleep(1000);
    task->Stop();
    EXPECT_EQ(WaitIdle(task), 5);
    ASSERT_EQ(task->GetFileName(), u"o.bin");
    // Only the state file goes; the .tmp stays as an orphan that the next Start must remove before
    // taking o.bin again.
    unlink((folder.Path() + "o.bin.cfg").c_str());
    ASSERT_TRUE(FileExists(folder.Path() + "o.bin.tmp"));
    task->Start();
    ASSERT_EQ(WaitIdle(task), 3);
    EXPECT_EQ(FileSha256(folder.Path() + "o.bin"), sha);
    EXPECT_FALSE(FileExists(folder.Path() + "(1)o.bin"));
    // Neither a renamed copy nor the orphan is left afterward.
    EXPECT_FALSE(FileExists(folder.Path() + "o.bin.tmp"));
    manager.Uninit();
}

}  // namespace
}  // namespace orv
