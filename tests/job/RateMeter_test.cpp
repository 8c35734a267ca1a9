/*
 * Checks CRateMeter by adding byte counts at chosen ticks and reading back bytes per second. Each
 * expected rate is the bytes still in the window times 1000, divided by the 5000 ms window.
 */
#include "job/RateMeter.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// The task's meter: 5 s window, 20 buckets of 250 ms. The clock starts at an arbitrary tick.
constexpr uint64_t kStart = 1'000'000;

TEST(RateMeterTest, SteadyRateIsReported) {
    CRateMeter meter(5000, 20, kStart);
    uint64_t t = kStart;
    for (; t <= kStart + 10'000; t += 250) meter.AddBytes(25'000, t);
    // The loop leaves t one step past the last add; 20 buckets of 25,000 bytes give 500,000 x 1000
    // / 5000 = 100,000.
    EXPECT_EQ(meter.GetRate(t - 250), 100'000);
}

TEST(RateMeterTest, FallsToZeroFiveSecondsAfterTheLastByte) {
    CRateMeter meter(5000, 20, kStart);
    meter.AddBytes(50'000, kStart + 100);
    EXPECT_EQ(meter.GetRate(kStart + 100), 10'000);  // the current bucket counts at once
    EXPECT_EQ(meter.GetRate(kStart + 4999), 10'000);
    // At 5000 ms past the start, the bucket holding the bytes leaves the window.
    EXPECT_EQ(meter.GetRate(kStart + 5000), 0);
}

TEST(RateMeterTest, OldBucketsExpireOneByOne) {
    CRateMeter meter(5000, 20, kStart);
    meter.AddBytes(5000, kStart);        // bucket 0
    meter.AddBytes(10'000, kStart + 2500);  // bucket 10
    EXPECT_EQ(meter.GetRate(kStart + 4999), 3000);
    // Bucket 0 has left the window, so only bucket 10's 10,000 bytes count: 2000.
    EXPECT_EQ(meter.GetRate(kStart + 5000), 2000);
    EXPECT_EQ(meter.GetRate(kStart + 7499), 2000);
    EXPECT_EQ(meter.GetRate(kStart + 7500), 0);
}

TEST(RateMeterTest, LongPauseClearsEverythingAndCountingGoesOn) {
    CRateMeter meter(5000, 20, kStart);
    meter.AddBytes(99'999, kStart);
    const uint64_t later = kStart + 86'400'000ull * 365;  // a year idle: bounded work
    EXPECT_EQ(meter.GetRate(later), 0);
    meter.AddBytes(5000, later);
    EXPECT_EQ(meter.GetRate(later + 1), 1000);
}

TEST(RateMeterTest, ClockGoingBackKeepsCountedBytes) {
    CRateMeter meter(5000, 20, kStart);
    meter.AddBytes(5000, kStart);
    // A tick before the start drops none of the 5000 bytes already counted.
    EXPECT_EQ(meter.GetRate(1000), 1000);
    meter.AddBytes(5000, 1000);
    EXPECT_EQ(meter.GetRate(1000), 2000);
}

TEST(RateMeterTest, PartialRatesTruncate) {
    CRateMeter meter(5000, 20, kStart);
    meter.AddBytes(7, kStart);
    EXPECT_EQ(meter.GetRate(kStart), 1);  // 7 x 1000 / 5000 = 1.4
}

}  // namespace
}  // namespace orv
