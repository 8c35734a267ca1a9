// orvanth-get killed with SIGKILL at random moments and started again with -c ends with the
// exact file: a crash loses at most the progress since the last save, never data.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "support/Downloads.h"
#include "support/Nginx.h"

namespace orv {
namespace {

using namespace test;

const std::string kGet = std::string(ORVANTH_BINARY_DIR) + "/cli/orvanth-get";

pid_t Spawn(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stderr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(KillResumeTest, SigkillAtRandomMomentsThenContinue) {
    if (!CNginx::Available() || access(kGet.c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs nginx and orvanth-get";
    CNginx nginx;
    ASSERT_TRUE(nginx.IsRunning()) << nginx.StartError();
    const int64_t size = 6 * 1024 * 1024 + 4321;
    const std::string sha = nginx.AddFile("k.bin", size, 77);
    CScratchFolder folder;
    const std::vector<std::string> args = {kGet,      "-q", "-c", "-n", "4", "--limit-rate",
                                           "700K",    "-d", folder.Path(), nginx.Url("/k.bin")};
    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> delayMs(200, 6500);
    int kills = 0;
    for (int round = 0; round < 7; ++round) {
        const pid_t pid = Spawn(args);
        usleep(delayMs(random) * 1000);
        if (kill(pid, SIGKILL) == 0) ++kills;
        Wait(pid);
        // Whatever the moment, what is on disk is a state file that decodes, or none yet.
        EXPECT_FALSE(FileExists(folder.Path() + "k.bin.cfg.new"));
    }
    EXPECT_GT(kills, 0);
    const pid_t last = Spawn({kGet, "-q", "-c", "-n", "4", "-d", folder.Path(), nginx.Url("/k.bin")});
    ASSERT_EQ(Wait(last), 0);
    EXPECT_EQ(FileSha256(folder.Path() + "k.bin"), sha);
    EXPECT_FALSE(FileExists(folder.Path() + "k.bin.tmp"));
    EXPECT_FALSE(FileExists(folder.Path() + "k.bin.cfg"));
}

TEST(KillResumeTest, InterruptStopsCleanlyAndContinueFinishes) {
    if (!CNginx::Available() || access(kGet.c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs nginx and orvanth-get";
    CNginx nginx;
    ASSERT_TRUE(nginx.IsRunning()) << nginx.StartError();
    const std::string sha = nginx.AddFile("i.bin", 3 * 1024 * 1024, 78);
    CScratchFolder folder;
    const pid_t pid = Spawn({kGet, "-q", "--limit-rate", "1M", "-d", folder.Path(), nginx.Url("/i.bin")});
    usleep(800 * 1000);
    kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), 130);
    EXPECT_TRUE(FileExists(folder.Path() + "i.bin.cfg"));
    const pid_t again = Spawn({kGet, "-q", "-c", "-d", folder.Path(), nginx.Url("/i.bin")});
    ASSERT_EQ(Wait(again), 0);
    EXPECT_EQ(FileSha256(folder.Path() + "i.bin"), sha);
}

}  // namespace
}  // namespace orv
