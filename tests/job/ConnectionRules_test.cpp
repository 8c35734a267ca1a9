/*
 * Checks the decision rules for a download's connections. One set decides whether another
 * connection may open, from the file size, range support, the connections already open and a
 * hold-off time. Another maps the facts of a failed attempt to an action: redirect, retry,
 * withdraw, report, or hand over buffered bytes and then report. The rest covers the retry
 * counter, restart delays, Retry-After parsing and the redirect limit. AttemptsUntilReported runs
 * CRetryCounter and DecideOnFailure together, the way a connection loops through its failures.
 */
#include "job/ConnectionRules.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "orvanth.h"

namespace orv {
namespace {

// One row: the file size (-1 for unknown), the server's range mode, the connections already open,
// and whether one more may open.
struct TAddCase {
    int64_t size;
    TRangeMode rangeMode;
    int64_t connections;
    bool allowed;
};

constexpr TRangeMode kWork = TRangeMode::Supported;
constexpr TRangeMode kRefused = TRangeMode::Unsupported;
constexpr TRangeMode kUnknown = TRangeMode::Unknown;

class CanAddConnectionTest : public testing::TestWithParam<TAddCase> {};

TEST_P(CanAddConnectionTest, FollowsSizeAndRangeMode) {
    const TAddCase& c = GetParam();
    EXPECT_EQ(CanAddConnection(c.size, c.rangeMode, c.connections), c.allowed);
}

// When the size is unknown, only the first connection may open. With ranges supported any count is
// allowed, even 50; with ranges refused, only the first. With the range mode unknown, a second
// connection may open but not a third.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanAddConnectionTest,
    testing::Values(TAddCase{-1, kWork, 0, true},  // size unknown: one
                    TAddCase{-1, kWork, 1, false},
                    TAddCase{100, kWork, 1, true}, TAddCase{100, kWork, 50, true},
                    TAddCase{100, kRefused, 0, true}, TAddCase{100, kRefused, 1, false},
                    TAddCase{100, kUnknown, 1, true}, TAddCase{100, kUnknown, 2, false}));

// One row: a name for the failure message, the facts of a failed attempt, and the full decision,
// which is an action plus a second field.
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
// The facts are, in order: the code, whether a Location came with it, whether the size is known,
// the buffered bytes, the retries counted and the retry limit. A redirect with a Location is
// followed even with 10 of 10 retries used. Only with an unknown size are buffered bytes handed
// over before reporting; with a known size they are dropped and the attempt retries. Once the
// retries counted reach the limit, or the limit is 0, the failure is reported.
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

// One row per answer: the code and status or reply the connection saw, the retries left, and
// whether other connections of the job are transferring.
struct TAnswerCase {
    const char* name;
    int32_t code;
    int32_t httpStatus;
    int32_t ftpReply;
    bool othersRunning;
    TFailureAction expected;
};

class AnswerTest : public testing::TestWithParam<TAnswerCase> {};

TEST_P(AnswerTest, PermanentAnswersFailAtOnceLimitsWithdrawTheRestRetries) {
    const TAnswerCase& c = GetParam();
    // The buffered bytes and retry counts are left as set on this line for every row. Only the
    // status, the reply and whether others are running vary.
    TFailureFacts facts{c.code, false, true, 0, 0, 10};  // nine retries left
    facts.httpStatus = c.httpStatus;
    facts.ftpReply = c.ftpReply;
    facts.othersRunning = c.othersRunning;
    EXPECT_EQ(DecideOnFailure(facts).action, c.expected) << c.name;
}

// The HTTP statuses 401, 403, 404 and 410 are reported at once, even to an extra connection. 400
// and 416 follow the retry rules. 429, 503 and an FTP 421 withdraw a connection only while others
// run, and otherwise retry. A 5xx code retries whatever status it carries. FTP 530 and 550 on
// login, RETR or CWD are reported, but a broken control or data link retries whatever reply came
// before.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerTest,
    testing::Values(
        TAnswerCase{"404", DL_ERR_HTTP_CLIENT_ERROR, 404, 0, false, A::Report},
        TAnswerCase{"410", DL_ERR_HTTP_CLIENT_ERROR, 410, 0, false, A::Report},
        TAnswerCase{"401", DL_ERR_HTTP_CLIENT_ERROR, 401, 0, false, A::Report},
        TAnswerCase{"403", DL_ERR_HTTP_CLIENT_ERROR, 403, 0, false, A::Report},
        TAnswerCase{"404 to an extra connection", DL_ERR_HTTP_CLIENT_ERROR, 404, 0, true,
                    A::Report},
        TAnswerCase{"400 keeps the retry rules", DL_ERR_HTTP_CLIENT_ERROR, 400, 0, false, A::Retry},
        TAnswerCase{"416 keeps the retry rules", DL_ERR_HTTP_CLIENT_ERROR, 416, 0, false, A::Retry},
        TAnswerCase{"408", DL_ERR_HTTP_CLIENT_ERROR, 408, 0, false, A::Retry},
        TAnswerCase{"429", DL_ERR_HTTP_CLIENT_ERROR, 429, 0, false, A::Retry},
        TAnswerCase{"429 to an extra connection", DL_ERR_HTTP_CLIENT_ERROR, 429, 0, true,
                    A::Withdraw},
        TAnswerCase{"4xx without a status", DL_ERR_HTTP_CLIENT_ERROR, 0, 0, false, A::Retry},
        TAnswerCase{"500", DL_ERR_HTTP_SERVER_ERROR, 500, 0, false, A::Retry},
        TAnswerCase{"500 to an extra connection", DL_ERR_HTTP_SERVER_ERROR, 500, 0, true, A::Retry},
        TAnswerCase{"502", DL_ERR_HTTP_SERVER_ERROR, 502, 0, false, A::Retry},
        TAnswerCase{"503", DL_ERR_HTTP_SERVER_ERROR, 503, 0, false, A::Retry},
        TAnswerCase{"503 to an extra connection", DL_ERR_HTTP_SERVER_ERROR, 503, 0, true,
                    A::Withdraw},
        TAnswerCase{"a 5xx code never reads a 4xx status", DL_ERR_HTTP_SERVER_ERROR, 404, 0, false,
                    A::Retry},
        TAnswerCase{"proxy 403", DL_ERR_HTTP_PROXY_FORBIDDEN, 0, 0, false, A::Report},
        TAnswerCase{"proxy 407 after its login", DL_ERR_HTTP_PROXY_LOGIN, 0, 0, false, A::Report},
        TAnswerCase{"proxy other status", DL_ERR_HTTP_PROXY_STATUS, 0, 0, false, A::Retry},
        TAnswerCase{"certificate refused", DL_ERR_TLS_CERTIFICATE, 0, 0, false, A::Report},
        TAnswerCase{"TLS handshake failed", DL_ERR_TLS_HANDSHAKE, 0, 0, false, A::Retry},
        TAnswerCase{"host not found", DL_ERR_HOST_NOT_FOUND, 0, 0, false, A::Report},
        TAnswerCase{"lookup to try again", DL_ERR_HOST_TRY_AGAIN, 0, 0, false, A::Retry},
        TAnswerCase{"lookup failed otherwise", DL_ERR_HOST_LOOKUP_FAILED, 0, 0, false, A::Retry},
        TAnswerCase{"reset", 104, 0, 0, false, A::Retry},
        TAnswerCase{"reset of an extra connection", 104, 0, 0, true, A::Retry},
        TAnswerCase{"refused", 111, 0, 0, false, A::Retry},
        TAnswerCase{"timeout", 110, 0, 0, false, A::Retry},
        TAnswerCase{"FTP USER 530", DL_ERR_FTP_USER_REFUSED, 0, 530, false, A::Report},
        TAnswerCase{"FTP PASS 530", DL_ERR_FTP_LOGIN_FAILED, 0, 530, false, A::Report},
        TAnswerCase{"FTP PASS 421", DL_ERR_FTP_LOGIN_FAILED, 0, 421, false, A::Retry},
        TAnswerCase{"FTP RETR 550", DL_ERR_FTP_RETR_REFUSED, 0, 550, false, A::Report},
        TAnswerCase{"FTP RETR 450", DL_ERR_FTP_RETR_REFUSED, 0, 450, false, A::Retry},
        TAnswerCase{"FTP CWD 550", DL_ERR_FTP_CWD_REFUSED, 0, 550, false, A::Report},
        TAnswerCase{"FTP greeting 421", DL_ERR_FTP_NO_GREETING, 0, 421, false, A::Retry},
        TAnswerCase{"FTP greeting 421 to an extra connection", DL_ERR_FTP_NO_GREETING, 0, 421, true,
                    A::Withdraw},
        TAnswerCase{"FTP USER 421 to an extra connection", DL_ERR_FTP_USER_REFUSED, 0, 421, true,
                    A::Withdraw},
        TAnswerCase{"FTP greeting 530 to an extra connection", DL_ERR_FTP_NO_GREETING, 0, 530, true,
                    A::Report},
        // The reply of an earlier command says nothing about a broken connection.
        TAnswerCase{"FTP control lost after a 550", DL_ERR_FTP_CONTROL_FAILED, 0, 550, false,
                    A::Retry},
        TAnswerCase{"FTP data lost after a 421", DL_ERR_FTP_DATA_FAILED, 0, 421, true, A::Retry},
        TAnswerCase{"FTP transfer end 550", DL_ERR_FTP_TRANSFER_FAILED, 0, 550, false, A::Retry}),
    [](const testing::TestParamInfo<TAnswerCase>& info) {
        // gtest allows only letters, digits and underscores in test names, so every other
        // character becomes '_'. For example, "FTP PASS 530" becomes "FTP_PASS_530".
        std::string name;
        for (const char* p = info.param.name; *p != '\0'; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(AnswerTest, PermanentAnswersIgnoreTheRetriesLeftAndTheBuffer) {
    // With a limit of 1000 and nothing used, a 404 is still reported, so the retries left play no
    // part.
    TFailureFacts facts{DL_ERR_HTTP_CLIENT_ERROR, false, true, 0, 0, 1000};
    facts.httpStatus = 404;
    EXPECT_EQ(DecideOnFailure(facts).action, A::Report);
    // A body of unknown size that already brought bytes still hands them over first.
    facts.sizeKnown = false;
    facts.bufferedBytes = 10;
    EXPECT_EQ(DecideOnFailure(facts).action, A::DeliverThenReport);
}

TEST(AnswerTest, AWithdrawnConnectionCountsNoRetry) {
    // Even with every retry used up, a connection limit only ends the extra connection.
    TFailureFacts facts{DL_ERR_HTTP_SERVER_ERROR, false, true, 0, 10, 10};
    // 10 of 10 retries used. While others are running, a 503 still only withdraws this connection.
    facts.httpStatus = 503;
    facts.othersRunning = true;
    EXPECT_EQ(DecideOnFailure(facts).action, A::Withdraw);
    facts.othersRunning = false;  // the only connection: the retry rules decide
    EXPECT_EQ(DecideOnFailure(facts).action, A::Report);
}

// Each row gives the connections already open, the current time and the end of the hold-off, in
// the same units. Before the end only a first connection opens, and at the end itself all may
// open. An end of 0 means no hold-off, so a fourth connection opens at time 5.
TEST(HoldOffTest, OnlyAFirstConnectionOpensWhileHeldOff) {
    struct Case {
        int64_t connections;
        uint64_t now, until;
        bool allowed;
    } cases[] = {{0, 1000, 31000, true},    {1, 1000, 31000, false}, {1, 30999, 31000, false},
                 {1, 31000, 31000, true},   {1, 50000, 31000, true}, {3, 5, 0, true}};
    // The size is fixed at 100 with ranges supported, so only the hold-off can refuse in these
    // rows.
    for (const Case& c : cases)
        EXPECT_EQ(CanAddConnection(100, kWork, c.connections, c.now, c.until), c.allowed)
            << c.connections << " at " << c.now;
    // The size and range rules still apply once the hold-off is over.
    EXPECT_FALSE(CanAddConnection(-1, kWork, 1, 50000, 31000));
    EXPECT_FALSE(CanAddConnection(100, kRefused, 1, 50000, 31000));
}

// Replays a connection's life: each attempt fails; the connection retries while the rules
// allow. Returns the number of attempts made before the failure reaches the task.
int AttemptsUntilReported(bool deliversBetweenFailures, int limit) {
    // Every attempt fails with code 111 and a limit of 10. Returns the attempt at which
    // DecideOnFailure stops retrying, or -1 if that never happens within limit attempts.
    CRetryCounter retries;
    for (int attempt = 1; attempt <= limit; ++attempt) {
        // A delivered sub-block is recorded before the failure, which test 716 shows keeps the
        // counter from reaching the limit.
        if (deliversBetweenFailures) retries.OnSubBlockDelivered();
        TFailureFacts facts{111, false, true, 0, retries.Count(), 10};
        if (DecideOnFailure(facts).action != A::Retry) return attempt;
        retries.CountRetry();
    }
    return -1;
}

// Without deliveries, Count goes 0 to 9 over ten retries. Attempt 11 sees 10 of 10 and reports.
TEST(RetryTest, ElevenFailuresInARowReachTheTask) { EXPECT_EQ(AttemptsUntilReported(false, 100), 11); }

// With a delivery before each failure, 100 attempts pass without the failure being reported.
TEST(RetryTest, DeliveringBetweenFailuresKeepsRetrying) {
    EXPECT_EQ(AttemptsUntilReported(true, 100), -1);
}

// Exhaust(10) puts the counter at the limit before any failure, so the very first one is reported.
TEST(RetryTest, ExhaustedCounterReportsTheFirstFailure) {
    CRetryCounter retries;
    retries.Exhaust(10);
    EXPECT_FALSE(retries.MayRetry(10));
    EXPECT_EQ(
        DecideOnFailure({DL_ERR_NO_PROTOCOL_CLIENT, false, true, 0, retries.Count(), 10}).action,
        A::Report);
}

// A restart that counts a retry waits the interval in seconds, turned into milliseconds: 5 gives
// 5000. A restart that counts none, or an interval of 0 or less, waits 1 ms, never 0. The largest
// int32 interval is multiplied in 64 bits, giving 2147483647000.
TEST(RetryTest, RestartDelays) {
    EXPECT_EQ(RestartDelayMs(false, 5), 1);
    EXPECT_EQ(RestartDelayMs(true, 5), 5000);
    EXPECT_EQ(RestartDelayMs(true, 0), 1);
    EXPECT_EQ(RestartDelayMs(true, -3), 1);
    EXPECT_EQ(RestartDelayMs(true, 0x7FFFFFFF), int64_t{0x7FFFFFFF} * 1000);
}

// A retryAfter of -1 means none was given, so the interval applies. Otherwise the wait is the
// smaller of the two in milliseconds, at least 1 ms. Huge values such as INT64_MAX are capped by
// the interval without overflow.
TEST(RetryTest, RetryAfterShortensTheWaitButNeverLengthensIt) {
    struct Case {
        bool counts;
        int32_t interval;
        int64_t retryAfter;
        int64_t delay;
    } cases[] = {
        {true, 3600, -1, 3600000},       // none: the interval
        {true, 3600, 1, 1000},           // the server is ready sooner
        {true, 3600, 0, 1},              // at once, never 0
        {true, 5, 120, 5000},            // capped at the interval
        {true, 5, 5, 5000},
        {true, 5, int64_t{1} << 40, 5000},
        {true, 5, INT64_MAX, 5000},      // no overflow
        {true, 0, 30, 1},
        {false, 3600, 1, 1},             // a restart that counts no retry waits 1 ms
    };
    for (const Case& c : cases)
        EXPECT_EQ(RestartDelayMs(c.counts, c.interval, c.retryAfter), c.delay)
            << c.interval << " / " << c.retryAfter;
}

// Returns the seconds from now: a plain number, with spaces allowed around it, or an HTTP date in
// any of its three formats, minus now. A past date gives 0, a number too large for 64 bits gives
// 2^40, and anything else gives -1: empty text, a sign, a fraction, a word or a clock time.
TEST(RetryTest, RetryAfterValues) {
    const int64_t now = 1445412480;  // Wed, 21 Oct 2015 07:28:00 GMT
    struct Case {
        const char* text;
        int64_t seconds;
    } cases[] = {
        {"120", 120},
        {" 7 ", 7},
        {"0", 0},
        {"Wed, 21 Oct 2015 07:28:30 GMT", 30},      // IMF-fixdate
        {"Wednesday, 21-Oct-15 07:29:00 GMT", 60},  // RFC 850
        {"Wed Oct 21 07:28:05 2015", 5},            // asctime
        {"Tue, 20 Oct 2015 07:28:00 GMT", 0},       // in the past: at once
        {"99999999999999999999", int64_t{1} << 40},  // huge: very long, not wrapped
        {"", -1},
        {"-5", -1},
        {"+5", -1},
        {"1.5", -1},
        {"soon", -1},
        {"12:00", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseRetryAfter(c.text, now), c.seconds) << c.text;
}

// Redirect counts 1 to 20 pass with 0. The 21st returns kErrTooManyRedirects.
TEST(RedirectTest, TwentyRedirectsAreFollowedTheTwentyFirstFails) {
    EXPECT_EQ(CheckRedirectCount(1), 0);
    EXPECT_EQ(CheckRedirectCount(20), 0);
    EXPECT_EQ(CheckRedirectCount(21), kErrTooManyRedirects);
}

}  // namespace
}  // namespace orv
