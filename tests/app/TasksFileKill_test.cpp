// A process killed (SIGKILL) while it saves the tasks file over and over never leaves a file
// that loads fewer tasks than its last completed save.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "model/NullEngine.h"
#include "model/TasksManager.h"
#include "model/UrlTask.h"
#include "support/Downloads.h"

namespace orv {
namespace {

// The child adds a task, saves, and reports the task count of each completed save.
[[noreturn]] void SaveForever(const std::filesystem::path& file, int reportFd) {
    CNullEngine engine;
    TasksManager manager(engine, file);
    for (uint32_t i = 1;; ++i) {
        TUrlTaskCreateParameter p;
        p.strUrl = u"http://example.test/file" + std::u16string(i % 7 + 1, u'x') + u".zip";
        p.strSavePath = u"/tmp/";
        manager.AddUrlTask(p);
        if (manager.Save()) {
            if (write(reportFd, &i, sizeof i) != sizeof i) _exit(1);
        }
    }
}

TEST(TasksFileKillTest, KilledWhileSavingKeepsTheLastCompletedSave) {
    test::CScratchFolder folder;
    const std::filesystem::path file = folder.Path() + "OrvanthTasks.dat";
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delayUs(2000, 60000);
    uint32_t lastSeen = 0;
    for (int round = 0; round < 25; ++round) {
        std::filesystem::remove(file);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            SaveForever(file, fds[1]);
        }
        close(fds[1]);
        usleep(delayUs(random));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        // Every report written before the kill is in the pipe now.
        uint32_t completed = 0, value;
        while (read(fds[0], &value, sizeof value) == sizeof value) completed = value;
        close(fds[0]);
        CNullEngine engine;
        TasksManager loaded(engine, file);
        loaded.Load();
        EXPECT_GE(loaded.Tasks().size(), completed) << "round " << round;
        lastSeen = std::max(lastSeen, completed);
    }
    EXPECT_GT(lastSeen, 0u);  // the child did save before it was killed
}

}  // namespace
}  // namespace orv
