#pragma once
// The rules a connection and its job follow, kept apart from the sockets and timers so they
// can be checked on their own: how many connections a job may have, what a connection does
// after a failure, how long it waits before it starts again, and how often it may retry.
#include <cstdint>

namespace orv {

// Codes these rules look at or produce.
inline constexpr int32_t kErrHttpRedirect = 10003004;      // 3xx status
inline constexpr int32_t kErrRangeIgnored = 10003007;      // server sent the whole file
inline constexpr int32_t kErrTooManyRedirects = 10003008;
inline constexpr int32_t kErrFtpRestRefused = 10004011;
inline constexpr int32_t kErrValidatorChanged = 10001020;  // the server's file is another one
inline constexpr int32_t kMaxRedirects = 20;  // per job, counted over its whole life

// Whether a job may open one more connection. size: -1 unknown; rangeMode: 0 ranges work,
// 1 they do not, 2 not yet known (one extra connection probes them).
bool CanAddConnection(int64_t size, int32_t rangeMode, int64_t connectionCount);

// The job-wide redirect counter after raising it for a new redirect: 0 when the redirect may
// be followed, kErrTooManyRedirects when it is one too many.
int32_t CheckRedirectCount(int32_t redirectsIncludingThisOne);

struct TFailureFacts {
    int32_t code = 0;
    bool hasLocation = false;  // the response carried a non-empty Location
    bool sizeKnown = false;    // the job knows the file size
    int64_t bufferedBytes = 0;  // bytes in the connection's receive buffer
    int32_t retryCount = 0;
    int32_t retryTimes = 0;  // engine-wide setting at the time of the failure
};

enum class TFailureAction {
    Redirect,           // follow Location instead of failing; nothing else applies
    DeliverThenReport,  // unknown size: hand the buffered bytes over as the final data, report
    Retry,              // empty the buffer and restart after the retry interval, counting it
    Report,             // drop the ranges and report the failure to the task
};

struct TFailureDecision {
    TFailureAction action = TFailureAction::Report;
    bool rangesUnsupported = false;  // set the job's range mode to 1 first
    bool operator==(const TFailureDecision&) const = default;
};

TFailureDecision DecideOnFailure(const TFailureFacts& facts);

// Delay before a connection starts again: the retry interval when a retry is counted, else
// at once (1 ms). Never 0 or negative, so a bad setting cannot make a connection spin.
int64_t RestartDelayMs(bool countsRetry, int32_t retryIntervalSeconds);

// Failures in a row of one connection. Delivering a complete sub-block starts the count
// again, so the retry setting limits failures in a row, not in total.
class CRetryCounter {
public:
    int32_t Count() const { return m_count; }
    bool MayRetry(int32_t retryTimes) const { return m_count < retryTimes; }
    void CountRetry() { ++m_count; }
    void OnSubBlockDelivered() { m_count = 0; }
    // Used when the connection can never succeed: its next failure is reported at once.
    void Exhaust(int32_t retryTimes) { m_count = retryTimes; }

private:
    int32_t m_count = 0;
};

}  // namespace orv
