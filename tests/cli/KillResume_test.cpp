// orvanth-get killed with SIGKILL at random moments and started again with -c ends with the
// exact file: a crash loses at most the progress since the last save, never data; and two of
// them on the same name never write the same files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "api/EngineInstances.h"
#include "job/StateFileStorage.h"
#include "support/Downloads.h"
#include "support/HttpTestServer.h"
#include "support/Nginx.h"
#include "support/Processes.h"
#include "support/TestData.h"

namespace orv {
namespace {

using namespace test;

const std::string kGet = std::string(ORVANTH_BINARY_DIR) + "/cli/orvanth-get";

// Progress survives a crash from the first second: killed 2.5 s after its start, a download
// has a state file to continue from; killed twelve more times at random moments (inside a
// save too) and continued each time, it ends with the exact file.
TEST(KillResumeTest, SigkillEarlyAndAtRandomMomentsThenContinue) {
    if (access(kGet.c_str(), X_OK) != 0) GTEST_SKIP() << "needs orvanth-get";
    CHttpTestServer server;
    THttpRoute route;
    // Large enough that the kills below never see it complete: about 3 MB/s with two
    // connections, of which at most what the first sync of each round brings is kept.
    route.size = 48 * 1024 * 1024 + 4321;
    route.seed = 77;
    route.etag = "\"k\"";
    route.dripBytes = 16 * 1024;
    route.dripDelayMs = 10;
    server.SetRoute("/k.bin", route);
    CScratchFolder folder;
    const std::string base = folder.Path() + "k.bin";
    const std::vector<std::string> args = {kGet, "-q", "-c", "-n", "2", "-d", folder.Path(),
                                           server.Url("/k.bin")};
    const pid_t early = SpawnQuiet(args);
    usleep(2500 * 1000);
    ASSERT_EQ(kill(early, SIGKILL), 0);
    WaitExit(early);
    TDownloadInfo first;
    ASSERT_EQ(LoadDownloadInfo(SystemFileSystem(), base + ".cfg", first), 0) << "no state file 2.5 s in";
    ASSERT_TRUE(first.blockMap);
    EXPECT_GT(first.blockMap->GetDownloadedBytes(), 0);

    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delayMs(150, 1800);
    for (int round = 0; round < 12; ++round) {
        const pid_t pid = SpawnQuiet(args);
        usleep(delayMs(random) * 1000);
        ASSERT_EQ(kill(pid, SIGKILL), 0) << "round " << round;
        WaitExit(pid);
        // Whatever the moment, the state file decodes and never claims less than before the
        // first kill: a kill inside a save leaves the old state and the unfinished sibling
        // ("k.bin.cfg.new"), which the next save replaces and the end of the download deletes.
        TDownloadInfo info;
        ASSERT_EQ(LoadDownloadInfo(SystemFileSystem(), base + ".cfg", info), 0) << "round " << round;
        EXPECT_GE(info.blockMap->GetDownloadedBytes(), first.blockMap->GetDownloadedBytes());
    }
    THttpRoute fast = route;
    fast.dripBytes = 0;
    server.SetRoute("/k.bin", fast);
    const pid_t last = SpawnQuiet({kGet, "-q", "-c", "-n", "2", "-d", folder.Path(),
                                   server.Url("/k.bin")});
    ASSERT_EQ(WaitExit(last), 0);
    EXPECT_EQ(FileSha256(base), Sha256Hex(CHttpTestServer::Entity(route)));
    for (const char* suffix : {".tmp", ".cfg", ".cfg.new"})
        EXPECT_FALSE(FileExists(base + suffix)) << suffix;
    EXPECT_FALSE(FileExists(folder.Path() + "(1)k.bin"));
}

// Two orvanth-get -c on the same name, the second started before or after the first one's
// first save: the second is refused at once while the first writes the files (it neither
// removes the first one's ".tmp" nor goes around it as "(1)t.bin"), and the first ends as if
// alone, with nothing stale beside its file.
TEST(KillResumeTest, ASecondProcessOnTheSameNameFailsAtOnce) {
    if (access(kGet.c_str(), X_OK) != 0) GTEST_SKIP() << "needs orvanth-get";
    CHttpTestServer server;
    THttpRoute route;
    route.size = 4 * 1024 * 1024 + 11;
    route.seed = 80;
    route.dripBytes = 16 * 1024;
    route.dripDelayMs = 10;
    server.SetRoute("/t.bin", route);
    for (const char* waitFor : {".tmp", ".cfg"}) {
        SCOPED_TRACE(waitFor);
        CScratchFolder folder;
        const std::string base = folder.Path() + "t.bin";
        const std::vector<std::string> args = {kGet, "-q", "-c", "-n", "1", "-d", folder.Path(),
                                               server.Url("/t.bin")};
        const pid_t first = SpawnQuiet(args);
        for (int i = 0; i < 2000 && !FileExists(base + waitFor); ++i) usleep(5 * 1000);
        ASSERT_TRUE(FileExists(base + waitFor));
        const auto started = std::chrono::steady_clock::now();
        EXPECT_NE(WaitExit(SpawnQuiet(args)), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        ASSERT_EQ(WaitExit(first), 0);
        EXPECT_EQ(FileSha256(base), Sha256Hex(CHttpTestServer::Entity(route)));
        for (const char* suffix : {".tmp", ".cfg", ".cfg.new"})
            EXPECT_FALSE(FileExists(base + suffix)) << suffix;
        EXPECT_FALSE(FileExists(folder.Path() + "(1)t.bin"));
    }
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
            ASSERT_EQ(LoadDownloadInfo(SystemFileSystem(), base + ".cfg", info), 0);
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
