// Several downloads at once under one engine-wide speed limit, from a real nginx: each gets
// its part while the others run, all end byte-exact, and their reads went through the
// limiter. How the limit is kept second by second is LimitedStream_test's, on a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "api/EngineInstances.h"
#include "io/SpeedLimiter.h"
#include "orvanth.h"
#include "support/Downloads.h"
#include "support/EngineFixture.h"
#include "support/Nginx.h"
#include "support/NginxSuite.h"

namespace orv {
namespace {

using namespace test;
using Clock = std::chrono::steady_clock;  // a guard against a hang only

class SharedSpeedLimitTest : public CNginxSuite<SharedSpeedLimitTest> {};

struct TLimitCase {
    int downloads;
    int64_t size;  // of each file
    int connections;
    int32_t limit;  // bytes per second, for all together
};

// Checked while they run: when half of all bytes are in, every download has a good part of
// its own (an unfair limiter leaves some at 0 until others end). Checked at the end: every
// file byte-exact, and the limiter refused reads (a chain without the limiter never asks).
void RunTogether(CNginx& nginx, const std::string& folder, const TLimitCase& c) {
    DlSetSpeedLimit(c.limit);
    const uint64_t refusals = SpeedLimiter().Refusals();
    std::vector<std::string> shas;
    std::vector<DlTask> tasks;
    const std::string prefix = "d" + std::to_string(c.downloads) + "-";
    for (int i = 0; i < c.downloads; ++i)
        shas.push_back(nginx.AddFile(prefix + std::to_string(i), c.size, 500 + i));
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < c.downloads; ++i)
        tasks.push_back(StartDownload(
            {nginx.Url("/" + prefix + std::to_string(i)), folder, "", c.connections}));
    const int64_t total = c.size * c.downloads;
    bool halfSeen = false;
    int64_t leastAtHalf = -1;
    uint32_t seen = 0;
    for (;;) {
        int64_t sum = 0, least = INT64_MAX;
        bool active = false;
        for (DlTask task : tasks) {
            const int64_t got = std::max<int64_t>(DlGetTaskDownloadedSize(task), 0);
            sum += got;
            least = std::min(least, got);
            active = active || DlGetTaskState(task) == 2;
        }
        if (!halfSeen && sum >= total / 2) {
            halfSeen = true;
            leastAtHalf = least;
        }
        if (!active || Clock::now() - start > std::chrono::seconds(30)) break;
        DlWaitTaskStateChange(&seen, 20);  // an end at once, else the next look at the counts
    }
    for (int i = 0; i < c.downloads; ++i) {
        EXPECT_EQ(DlGetTaskState(tasks[i]), DL_STATE_COMPLETED)
            << i << " error " << DlGetTaskError(tasks[i]);
        EXPECT_EQ(FileSha256(folder + prefix + std::to_string(i)), shas[i]) << i;
        DlDeleteTask(tasks[i]);
    }
    EXPECT_TRUE(halfSeen);
    EXPECT_GE(leastAtHalf, c.size / 8) << "a download was left behind while others ran";
    EXPECT_GT(SpeedLimiter().Refusals(), refusals) << "the reads did not go through the limiter";
}

TEST_F(SharedSpeedLimitTest, TwoDownloadsShareTheLimit) {
    RunTogether(*nginx, folder.Path(), {2, 1536 * 1024, 4, 1 << 20});
}

TEST_F(SharedSpeedLimitTest, TenDownloadsShareTheLimit) {
    RunTogether(*nginx, folder.Path(), {10, 300 * 1024, 4, 1 << 20});
}

}  // namespace
}  // namespace orv
