// orvanth-get killed with SIGKILL at random moments and started again with -c ends with the
// exact file: a crash loses at most the progress since the last save, never data.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "job/StateFileStorage.h"
#include "support/Downloads.h"
#include "support/Nginx.h"
#include "support/Processes.h"

namespace orv {
namespace {

using namespace test;

const std::string kGet = std::string(ORVANTH_BINARY_DIR) + "/cli/orvanth-get";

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
        const pid_t pid = SpawnQuiet(args);
        usleep(delayMs(random) * 1000);
        if (kill(pid, SIGKILL) == 0) ++kills;
        WaitExit(pid);
        // Whatever the moment, what is on disk is a state file that decodes, or none yet. A
        // kill inside a save leaves only the unfinished sibling ("k.bin.cfg.new"), which the
        // next save replaces and the end of the download deletes.
        const std::string state = folder.Path() + "k.bin.cfg";
        if (FileExists(state)) {
            TDownloadInfo info;
            EXPECT_EQ(LoadDownloadInfo(state, info), 0) << "round " << round;
        }
    }
    EXPECT_GT(kills, 0);
    const pid_t last = SpawnQuiet({kGet, "-q", "-c", "-n", "4", "-d", folder.Path(), nginx.Url("/k.bin")});
    ASSERT_EQ(WaitExit(last), 0);
    EXPECT_EQ(FileSha256(folder.Path() + "k.bin"), sha);
    EXPECT_FALSE(FileExists(folder.Path() + "k.bin.tmp"));
    EXPECT_FALSE(FileExists(folder.Path() + "k.bin.cfg"));
    EXPECT_FALSE(FileExists(folder.Path() + "k.bin.cfg.new"));
}

// Polls for a file for up to ten seconds.
bool AppearsWithin10s(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        if (FileExists(path)) return true;
        usleep(10 * 1000);
    }
    return false;
}

// Killed after its first save, a download continues from what the state claims; killed
// before it, there is no state file, and continuing starts over under the same name. Both end
// with the exact file and nothing beside it.
TEST(KillResumeTest, SigkillBeforeAndAfterTheFirstSave) {
    if (!CNginx::Available() || access(kGet.c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs nginx and orvanth-get";
    CNginx nginx;
    ASSERT_TRUE(nginx.IsRunning()) << nginx.StartError();
    const std::string sha = nginx.AddFile("s.bin", 4 * 1024 * 1024 + 99, 79);
    for (const bool afterSave : {false, true}) {
        SCOPED_TRACE(afterSave ? "after the first save" : "before the first save");
        CScratchFolder folder;
        const std::string base = folder.Path() + "s.bin";
        const std::vector<std::string> args = {kGet, "-q", "-c", "-n", "2", "--limit-rate", "1M",
                                               "-d", folder.Path(), nginx.Url("/s.bin")};
        const pid_t pid = SpawnQuiet(args);
        ASSERT_TRUE(AppearsWithin10s(afterSave ? base + ".cfg" : base + ".tmp"));
        kill(pid, SIGKILL);
        WaitExit(pid);
        if (afterSave) {
            TDownloadInfo info;
            ASSERT_EQ(LoadDownloadInfo(base + ".cfg", info), 0);
            ASSERT_NE(info.blockMap, nullptr);
            EXPECT_GT(info.blockMap->GetDownloadedBytes(), 0);  // worth resuming
        } else {
            EXPECT_FALSE(FileExists(base + ".cfg"));
        }
        const pid_t again = SpawnQuiet({kGet, "-q", "-c", "-n", "2", "-d", folder.Path(),
                                        nginx.Url("/s.bin")});
        ASSERT_EQ(WaitExit(again), 0);
        EXPECT_EQ(FileSha256(base), sha);
        for (const char* suffix : {".tmp", ".cfg", ".cfg.new"})
            EXPECT_FALSE(FileExists(base + suffix)) << suffix;
        EXPECT_FALSE(FileExists(folder.Path() + "(1)s.bin"));
    }
}

TEST(KillResumeTest, InterruptStopsCleanlyAndContinueFinishes) {
    if (!CNginx::Available() || access(kGet.c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs nginx and orvanth-get";
    CNginx nginx;
    ASSERT_TRUE(nginx.IsRunning()) << nginx.StartError();
    const std::string sha = nginx.AddFile("i.bin", 3 * 1024 * 1024, 78);
    CScratchFolder folder;
    const pid_t pid = SpawnQuiet({kGet, "-q", "--limit-rate", "1M", "-d", folder.Path(), nginx.Url("/i.bin")});
    usleep(800 * 1000);
    kill(pid, SIGINT);
    EXPECT_EQ(WaitExit(pid), 130);
    EXPECT_TRUE(FileExists(folder.Path() + "i.bin.cfg"));
    const pid_t again = SpawnQuiet({kGet, "-q", "-c", "-d", folder.Path(), nginx.Url("/i.bin")});
    ASSERT_EQ(WaitExit(again), 0);
    EXPECT_EQ(FileSha256(folder.Path() + "i.bin"), sha);
}

}  // namespace
}  // namespace orv
