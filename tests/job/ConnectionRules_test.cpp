#include "job/ConnectionRules.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

struct TAddCase {
    int64_t size;
    int32_t rangeMode;
    int64_t connections;
    bool allowed;
};

class CanAddConnectionTest : public testing::TestWithParam<TAddCase> {};

TEST_P(CanAddConnectionTest, FollowsSizeAndRangeMode) {
    const TAddCase& c = GetParam();
    EXPECT_EQ(CanAddConnection(c.size, c.rangeMode, c.connections), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CanAddConnectionTest,
    testing::Values(TAddCase{-1, 0, 0, true}, TAddCase{-1, 0, 1, false},  // size unknown: one
                    TAddCase{100, 0, 1, true}, TAddCase{100, 0, 50, true},
                    TAddCase{100, 1, 0, true}, TAddCase{100, 1, 1, false},
                    TAddCase{100, 2, 1, true}, TAddCase{100, 2, 2, false}));

struct TFailureCase {
    const char* name;
    TFailureFacts facts;
    TFailureDecision expected;
};

class DecideOnFailureTest : public testing::TestWithParam<TFailureCase> {};

TEST_P(DecideOnFailureTest, ChoosesTheAction) {
    EXPECT_EQ(DecideOnFailure(GetParam().facts), GetParam().expected) << GetParam().name;
}

using A = TFailureAction;
INSTANTIATE_TEST_SUITE_P(
    Cases, DecideOnFailureTest,
    testing::Values(
        TFailureCase{"redirect", {kErrHttpRedirect, true, true, 0, 10, 10}, {A::Redirect, false}},
        TFailureCase{"3xx without Location", {kErrHttpRedirect, false, true, 0, 0, 10},
                     {A::Retry, false}},
        TFailureCase{"range ignored", {kErrRangeIgnored, false, true, 0, 0, 10}, {A::Report, true}},
        TFailureCase{"file changed", {kErrValidatorChanged, false, true, 0, 0, 10},
                     {A::Report, false}},
        TFailureCase{"file changed, unknown size with data",
                     {kErrValidatorChanged, false, false, 5, 0, 10}, {A::Report, false}},
        TFailureCase{"REST refused, retries left", {kErrFtpRestRefused, false, true, 0, 0, 10},
                     {A::Report, true}},
        TFailureCase{"REST refused", {kErrFtpRestRefused, false, true, 0, 10, 10},
                     {A::Report, true}},
        TFailureCase{"unknown size with data", {104, false, false, 5, 0, 10},
                     {A::DeliverThenReport, false}},
        TFailureCase{"unknown size, no data", {104, false, false, 0, 0, 10}, {A::Retry, false}},
        TFailureCase{"known size keeps nothing", {104, false, true, 5, 9, 10}, {A::Retry, false}},
        TFailureCase{"retries used up", {104, false, true, 0, 10, 10}, {A::Report, false}},
        TFailureCase{"no retries set", {104, false, true, 0, 0, 0}, {A::Report, false}}));

// Replays a connection's life: each attempt fails; the connection retries while the rules
// allow. Returns the number of attempts made before the failure reaches the task.
int AttemptsUntilReported(bool deliversBetweenFailures, int limit) {
    CRetryCounter retries;
    for (int attempt = 1; attempt <= limit; ++attempt) {
        if (deliversBetweenFailures) retries.OnSubBlockDelivered();
        TFailureFacts facts{111, false, true, 0, retries.Count(), 10};
        if (DecideOnFailure(facts).action != A::Retry) return attempt;
        retries.CountRetry();
    }
    return -1;
}

TEST(RetryTest, ElevenFailuresInARowReachTheTask) { EXPECT_EQ(AttemptsUntilReported(false, 100), 11); }

TEST(RetryTest, DeliveringBetweenFailuresKeepsRetrying) {
    EXPECT_EQ(AttemptsUntilReported(true, 100), -1);
}

TEST(RetryTest, ExhaustedCounterReportsTheFirstFailure) {
    CRetryCounter retries;
    retries.Exhaust(10);
    EXPECT_FALSE(retries.MayRetry(10));
    EXPECT_EQ(DecideOnFailure({10001012, false, true, 0, retries.Count(), 10}).action, A::Report);
}

TEST(RetryTest, RestartDelays) {
    EXPECT_EQ(RestartDelayMs(false, 5), 1);
    EXPECT_EQ(RestartDelayMs(true, 5), 5000);
    EXPECT_EQ(RestartDelayMs(true, 0), 1);
    EXPECT_EQ(RestartDelayMs(true, -3), 1);
    EXPECT_EQ(RestartDelayMs(true, 0x7FFFFFFF), int64_t{0x7FFFFFFF} * 1000);
}

TEST(RedirectTest, TwentyRedirectsAreFollowedTheTwentyFirstFails) {
    EXPECT_EQ(CheckRedirectCount(1), 0);
    EXPECT_EQ(CheckRedirectCount(20), 0);
    EXPECT_EQ(CheckRedirectCount(21), kErrTooManyRedirects);
}

}  // namespace
}  // namespace orv
