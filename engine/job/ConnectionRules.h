#pragma once
// The rules a connection and its job follow, kept apart from the sockets and timers so they
// can be checked on their own: how many connections a job may have, what a connection does
// after a failure, how long it waits before it starts again, and how often it may retry.
#include <cstdint>
#include <string_view>

#include "job/RangeMode.h"
#include "orvanth.h"

namespace orv {

// Codes these rules look at or produce.
inline constexpr int32_t kErrHttpRedirect = DL_ERR_HTTP_REDIRECT;      // 3xx status
// server sent the whole file
inline constexpr int32_t kErrRangeIgnored = DL_ERR_HTTP_RANGE_IGNORED;
inline constexpr int32_t kErrTooManyRedirects = DL_ERR_HTTP_TOO_MANY_REDIRECTS;
inline constexpr int32_t kErrFtpRestRefused = DL_ERR_FTP_REST_REFUSED;
// the server's file is another one
inline constexpr int32_t kErrValidatorChanged = DL_ERR_VALIDATOR_CHANGED;
inline constexpr int32_t kMaxRedirects = 20;  // per job, counted over its whole life
inline constexpr int32_t kErrHttpClientError = DL_ERR_HTTP_CLIENT_ERROR;   // 4xx status
inline constexpr int32_t kErrHttpServerError = DL_ERR_HTTP_SERVER_ERROR;   // 5xx status
inline constexpr int32_t kErrCertificateRefused = DL_ERR_TLS_CERTIFICATE;
// the name does not exist (not "try again")
inline constexpr int32_t kErrHostNotFound = DL_ERR_HOST_NOT_FOUND;

// A server that refused an extra connection for its per-client limit is not asked again for
// this long; the download goes on with the connections it has.
inline constexpr uint64_t kConnectionHoldOffMs = 30000;

// Whether a job may open one more connection. size: -1 unknown; with the range mode Unknown
// one extra connection probes the ranges.
bool CanAddConnection(int64_t size, TRangeMode rangeMode, int64_t connectionCount);
// The same, while the job may be holding off new connections until holdOffUntilMs (a tick
// count; 0 none): then only a first connection may be opened.
bool CanAddConnection(int64_t size, TRangeMode rangeMode, int64_t connectionCount, uint64_t nowMs,
                      uint64_t holdOffUntilMs);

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
    int32_t httpStatus = 0;  // status of the refused response head, 0 when none was read
    int32_t ftpReply = 0;    // the FTP reply that refused a command, 0 when none
    bool othersRunning = false;  // another connection of the job is transferring
};

enum class TFailureAction {
    Redirect,           // follow Location instead of failing; nothing else applies
    DeliverThenReport,  // unknown size: hand the buffered bytes over as the final data, report
    Retry,              // empty the buffer and restart after the retry interval, counting it
    Report,             // drop the ranges and report the failure to the task
    // End this extra connection without counting a failure: the server limits connections
    // per client and the others go on. The job opens no more for a while.
    Withdraw,
};

struct TFailureDecision {
    TFailureAction action = TFailureAction::Report;
    bool rangesUnsupported = false;  // set the job's range mode to Unsupported first
    bool operator==(const TFailureDecision&) const = default;
};

TFailureDecision DecideOnFailure(const TFailureFacts& facts);

// Answers that a retry would only repeat: HTTP 401, 403, 404 and 410, a proxy's refusal, a
// refused certificate, a host name (of the server or the proxy) that does not exist, FTP 530
// and 550.
bool IsPermanentFailure(int32_t code, int32_t httpStatus, int32_t ftpReply);
// A server's "too many connections": HTTP 503 and 429, FTP 421 (and kFtpSessionLimit).
bool IsConnectionLimit(int32_t code, int32_t httpStatus, int32_t ftpReply);

// Delay before a connection starts again: the retry interval when a retry is counted, else
// at once (1 ms). Never 0 or negative, so a bad setting cannot make a connection spin.
int64_t RestartDelayMs(bool countsRetry, int32_t retryIntervalSeconds);
// The same with the server's Retry-After in seconds (negative: none): a counted retry waits
// what the server asked for, but never longer than the retry interval.
int64_t RestartDelayMs(bool countsRetry, int32_t retryIntervalSeconds, int64_t retryAfterSeconds);

// A Retry-After value, delta-seconds or an HTTP-date, as seconds from nowSeconds (Unix time):
// -1 when it cannot be read, 0 for a date in the past.
int64_t ParseRetryAfter(std::string_view value, int64_t nowSeconds);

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
