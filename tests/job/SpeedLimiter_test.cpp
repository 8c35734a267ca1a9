/*
 * Unit tests for CSpeedLimiter, a shared byte allowance. Available(now) refills the quota once per
 * period of 1000 time units and reports what is left. Take grants at most that remainder, and
 * GiveBack returns an unused part. The last test drives the engine-wide instance through the
 * global setting.
 */
#include "job/SpeedLimiter.h"

#include <gtest/gtest.h>

#include "core/GlobalSettings.h"

namespace orv {
namespace {

TEST(SpeedLimiterTest, StartsWithoutALimit) {
    CSpeedLimiter limiter;
    EXPECT_EQ(limiter.Quota(), CSpeedLimiter::kUnlimited);
    EXPECT_EQ(limiter.Available(0), CSpeedLimiter::kUnlimited);
    EXPECT_EQ(limiter.Take(1 << 20), uint64_t{1 << 20});
}

TEST(SpeedLimiterTest, NewLimitAppliesAtOnce) {
    CSpeedLimiter limiter;
    // A clock reading taken before any limit is set; the new limit must not wait for a refill.
    limiter.Available(500);
    limiter.SetLimit(10240);
    EXPECT_EQ(limiter.Available(600), 10240u);
}

TEST(SpeedLimiterTest, TakeGrantsAtMostTheAllowanceAndGiveBackReturnsIt) {
    CSpeedLimiter limiter;
    limiter.SetLimit(10240);
    // 10240 - 8192 leaves 2048 for the second Take, then nothing; GiveBack(100) makes exactly
    // those 100 available again.
    EXPECT_EQ(limiter.Take(8192), 8192u);
    EXPECT_EQ(limiter.Take(8192), 2048u);  // a single read may be shorter than asked
    EXPECT_EQ(limiter.Take(1), 0u);
    limiter.GiveBack(100);
    EXPECT_EQ(limiter.Take(8192), 100u);
}

TEST(SpeedLimiterTest, RefillsOncePerPeriod) {
    CSpeedLimiter limiter;
    limiter.SetLimit(10240);
    limiter.Available(10'000);
    limiter.Take(10240);
    // Still in the same period as the Take, so nothing is left; at 11'000 the full quota is back.
    EXPECT_EQ(limiter.Available(10'999), 0u);
    EXPECT_EQ(limiter.Available(11'000), 10240u);
}

// Many readers polling every 50 ms for ten seconds together get one quota per period.
TEST(SpeedLimiterTest, AllReadersTogetherKeepToTheLimit) {
    CSpeedLimiter limiter;
    limiter.SetLimit(10240);
    uint64_t perSecond[12] = {};
    for (uint64_t t = 20'000; t < 30'000; t += 50) {
        for (int reader = 0; reader < 3; ++reader) {
            if (limiter.Available(t) == 0) continue;
            const uint64_t granted = limiter.Take(4000);
            // Per second: five grants of 4000 each use 2001 (10005 in all). The 235 left are then
            // used in steps of 118, 59, 30, 15, 7, 4 and 2, the last used whole, so the sum is
            // exactly 10240.
            const uint64_t used = granted / 2 + 1;  // reads often return less than granted
            limiter.GiveBack(granted - used);
            perSecond[(t - 20'000) / 1000] += used;
        }
    }
    for (int s = 0; s < 10; ++s) EXPECT_EQ(perSecond[s], 10240u) << s;
}

TEST(SpeedLimiterTest, LargestLimitIsNoLimit) {
    CSpeedLimiter limiter;
    // The largest 32-bit value counts as no limit at all.
    limiter.SetLimit(0xFFFFFFFFu);
    EXPECT_EQ(limiter.Quota(), CSpeedLimiter::kUnlimited);
}

TEST(SpeedLimiterTest, GlobalSettingResizesTheEngineLimiter) {
    GlobalSettings().SetSpeedLimit(10240);
    EXPECT_EQ(SpeedLimiter().Quota(), 10240u);
    // A negative value is ignored, and the quota stays as it was.
    GlobalSettings().SetSpeedLimit(-5);
    EXPECT_EQ(SpeedLimiter().Quota(), 10240u);
    // Zero turns the limit off; the setting then reads back as -1.
    GlobalSettings().SetSpeedLimit(0);
    EXPECT_EQ(GlobalSettings().GetSpeedLimit(), -1);
    EXPECT_EQ(SpeedLimiter().Quota(), CSpeedLimiter::kUnlimited);
    EXPECT_EQ(SpeedLimiter().Available(), CSpeedLimiter::kUnlimited);
    // The setting is global, so it is put back for the tests that follow.
    GlobalSettings().ResetForTesting();
}

}  // namespace
}  // namespace orv
