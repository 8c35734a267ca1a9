#include "io/SpeedLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>


namespace orv {
namespace {

using TReader = CSpeedLimiter::TReader;

// Reads as a connection does: asks for `want`, reads `used` of the grant (all when used is
// above it), gives the rest back. Returns the bytes read.
uint64_t ReadOnce(CSpeedLimiter& limiter, TReader& reader, uint64_t now, uint64_t want = 65536,
                  uint64_t used = UINT64_MAX) {
    const uint64_t granted = limiter.Take(reader, want, now);
    const uint64_t read = std::min(granted, used);
    limiter.GiveBack(reader, granted, read);
    return read;
}

// Drives readers the way the network thread does: each reader that is due reads until the
// limiter refuses it, then sleeps for WaitMs. Readers are always served in the same order,
// so an unfair limiter would show at once. serverLimit[i] caps what reader i can get per
// read (0: as much as the limiter allows). Returns the bytes of each reader over the run,
// per second in `perSecond` when given.
// The first second is left out of the readers' counts: a reader that comes first after a
// quiet time may take the first slice alone, before the others are known.
std::vector<uint64_t> Drive(CSpeedLimiter& limiter, size_t readers, uint64_t from, uint64_t to,
                            std::vector<uint64_t> serverLimit = {},
                            std::vector<uint64_t>* perSecond = nullptr) {
    serverLimit.resize(readers, 0);
    std::vector<TReader> state(readers);
    std::vector<uint64_t> due(readers, from), got(readers, 0);
    for (uint64_t now = from; now < to; ++now) {
        for (size_t i = 0; i < readers; ++i) {
            if (now < due[i]) continue;
            for (;;) {
                const uint64_t want = serverLimit[i] != 0 ? serverLimit[i] : 65536;
                const uint64_t read = ReadOnce(limiter, state[i], now, 65536, want);
                if (now >= from + 1000) got[i] += read;
                if (perSecond) (*perSecond)[(now - from) / 1000] += read;
                if (read == 0) {
                    due[i] = now + limiter.WaitMs(now);
                    break;
                }
                if (serverLimit[i] != 0) {  // the socket is empty until the next millisecond
                    due[i] = now + 1;
                    break;
                }
            }
        }
    }
    return got;
}

TEST(SpeedLimiterTest, StartsWithoutALimit) {
    CSpeedLimiter limiter;
    TReader reader;
    EXPECT_EQ(limiter.Quota(), CSpeedLimiter::kUnlimited);
    EXPECT_EQ(limiter.Take(reader, 1 << 20, 0), uint64_t{1 << 20});
    EXPECT_EQ(limiter.Take(reader, 1 << 20, 0), uint64_t{1 << 20});
    EXPECT_EQ(limiter.Refusals(), 0u);
}

TEST(SpeedLimiterTest, ASliceGrantsATenthOfTheLimitAndGivenBackBytesReturn) {
    CSpeedLimiter limiter;
    limiter.SetLimit(10240);
    TReader reader;
    EXPECT_EQ(limiter.Take(reader, 800, 5000), 800u);
    EXPECT_EQ(limiter.Take(reader, 800, 5001), 224u);  // a read may be shorter than asked
    EXPECT_EQ(limiter.Take(reader, 1, 5002), 0u);
    EXPECT_EQ(limiter.Refusals(), 1u);
    limiter.GiveBack(reader, 224, 124);
    EXPECT_EQ(limiter.Take(reader, 800, 5003), 100u);
    EXPECT_EQ(limiter.Take(reader, 2000, 5100), 1024u);  // the next slice
}

TEST(SpeedLimiterTest, NewLimitAppliesAtOnce) {
    CSpeedLimiter limiter;
    limiter.SetLimit(1000);
    TReader reader;
    EXPECT_EQ(limiter.Take(reader, 5000, 7000), 100u);
    EXPECT_EQ(limiter.Take(reader, 5000, 7001), 0u);
    limiter.SetLimit(20000);
    EXPECT_EQ(limiter.Take(reader, 5000, 7002), 1900u);  // the slice's 2000, less the 100 taken
    limiter.SetLimit(0xFFFFFFFFu);
    EXPECT_EQ(limiter.Quota(), CSpeedLimiter::kUnlimited);
    EXPECT_EQ(limiter.Take(reader, 5000, 7003), 5000u);
}

TEST(SpeedLimiterTest, WaitsUntilTheSecondHalfWhenAllowanceIsLeftElseTheNextSlice) {
    CSpeedLimiter limiter;
    limiter.SetLimit(10000);
    TReader a, b;
    ReadOnce(limiter, b, 3000, 100);  // two readers in the slice before
    ReadOnce(limiter, a, 3000, 100);
    EXPECT_EQ(limiter.Take(a, 65536, 3110), 500u);
    EXPECT_EQ(limiter.Take(a, 65536, 3111), 0u);
    EXPECT_EQ(limiter.WaitMs(3111), 39u);  // b's half is still there
    EXPECT_EQ(limiter.Take(b, 65536, 3120), 500u);
    EXPECT_EQ(limiter.WaitMs(3121), 79u);
    EXPECT_GE(limiter.WaitMs(3199), 1u);
}

// Whoever asks first each slice must not take it all: with one reader always served first,
// every reader still gets its part, and together they keep to the limit each second.
TEST(SpeedLimiterTest, ReadersShareTheLimitFairlyAndTogetherKeepToIt) {
    for (size_t readers : {2u, 10u, 40u}) {
        CSpeedLimiter limiter;
        limiter.SetLimit(2 << 20);
        std::vector<uint64_t> perSecond(10, 0);
        const std::vector<uint64_t> got = Drive(limiter, readers, 20'000, 30'000, {}, &perSecond);
        for (size_t s = 0; s < 10; ++s) EXPECT_EQ(perSecond[s], uint64_t{2 << 20}) << readers << " " << s;
        const uint64_t fair = (uint64_t{18} << 20) / readers;
        for (size_t i = 0; i < readers; ++i) {
            EXPECT_GT(got[i], fair * 9 / 10) << readers << " readers, reader " << i;
            EXPECT_LT(got[i], fair * 11 / 10) << readers << " readers, reader " << i;
        }
    }
}

// A reader its server holds back takes what it can; the others get the rest of the limit.
TEST(SpeedLimiterTest, AllowanceASlowReaderCannotUseGoesToTheOthers) {
    CSpeedLimiter limiter;
    limiter.SetLimit(1 << 20);
    // Reader 0 can get 10 bytes a millisecond (about 10 KB a second).
    const std::vector<uint64_t> got = Drive(limiter, 3, 10'000, 20'000, {10, 0, 0});
    EXPECT_GT(got[0], 80'000u);
    const uint64_t total = got[0] + got[1] + got[2];
    EXPECT_GT(total, (uint64_t{9} << 20) * 95 / 100);
    EXPECT_LE(total, uint64_t{9} << 20);
    EXPECT_GT(got[1], got[2] * 9 / 10);
    EXPECT_GT(got[2], got[1] * 9 / 10);
}

// A reader that stops asking holds nothing: the one left gets the whole limit from the slice
// after next.
TEST(SpeedLimiterTest, AReaderThatStopsAskingHoldsNoAllowance) {
    CSpeedLimiter limiter;
    limiter.SetLimit(100000);
    TReader a, b;
    for (uint64_t now = 1000; now < 1300; now += 100) {
        ReadOnce(limiter, a, now);
        ReadOnce(limiter, b, now);
    }
    EXPECT_EQ(ReadOnce(limiter, a, 1300), 5000u);  // b counts from the slice before
    EXPECT_EQ(ReadOnce(limiter, a, 1301), 0u);
    EXPECT_EQ(ReadOnce(limiter, a, 1360), 5000u);  // and gives its part up in the second half
    EXPECT_EQ(ReadOnce(limiter, a, 1400), 10000u);
}

TEST(SpeedLimiterTest, ResetForgetsTheLimit) {
    CSpeedLimiter limiter;
    limiter.SetLimit(10);
    TReader reader;
    ReadOnce(limiter, reader, 0);
    ReadOnce(limiter, reader, 0);
    limiter.Reset();
    EXPECT_EQ(limiter.Quota(), CSpeedLimiter::kUnlimited);
    EXPECT_EQ(limiter.Refusals(), 0u);
    EXPECT_EQ(limiter.Take(reader, 1 << 20, 1), uint64_t{1 << 20});
}

}  // namespace
}  // namespace orv
