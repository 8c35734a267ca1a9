#include "job/ConnectionRules.h"

#include <algorithm>
#include <cctype>

#include "io/ProxyConnector.h"
#include "protocols/CookieDate.h"
#include "protocols/FtpResultCodes.h"
#include "protocols/ProtocolText.h"

namespace orv {

bool CanAddConnection(int64_t size, TRangeMode rangeMode, int64_t connectionCount) {
    if (size < 0) return connectionCount == 0;
    switch (rangeMode) {
        case TRangeMode::Supported:
            return true;
        case TRangeMode::Unsupported:
            return connectionCount == 0;
        case TRangeMode::Unknown:
            break;
    }
    return connectionCount < 2;
}

bool CanAddConnection(int64_t size, TRangeMode rangeMode, int64_t connectionCount, uint64_t nowMs,
                      uint64_t holdOffUntilMs) {
    if (connectionCount > 0 && nowMs < holdOffUntilMs) return false;
    return CanAddConnection(size, rangeMode, connectionCount);
}

int32_t CheckRedirectCount(int32_t redirectsIncludingThisOne) {
    return redirectsIncludingThisOne > kMaxRedirects ? kErrTooManyRedirects : 0;
}

namespace {

// FTP failures that carry the reply which refused the command (ftpReply is that reply). Other
// FTP codes may come with an older reply, which says nothing about the failure.
bool IsFtpRefusal(int32_t code) {
    switch (code) {
        case kFtpNoGreeting:
        case kFtpUserRefused:
        case kFtpLoginFailed:
        case kFtpCwdRefused:
        case kFtpTypeRefused:
        case kFtpSizeRefused:
        case kFtpPasvRefused:
        case kFtpRetrRefused:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool IsPermanentFailure(int32_t code, int32_t httpStatus, int32_t ftpReply) {
    switch (code) {
        case kErrHttpClientError:
            // 401 and 403 whether or not a login was sent: the same request gets the same
            // answer, and a login is never added on a retry.
            return httpStatus == 401 || httpStatus == 403 || httpStatus == 404 ||
                   httpStatus == 410;
        case kErrHttpProxyForbidden:  // the proxy refused, or refused its login once sent
        case kErrHttpProxyLogin:
        case kErrCertificateRefused:
        case kErrHostNotFound:
        case kErrProxyHostNotFound:
            return true;
        default:
            return IsFtpRefusal(code) && (ftpReply == 530 || ftpReply == 550);
    }
}

bool IsConnectionLimit(int32_t code, int32_t httpStatus, int32_t ftpReply) {
    if (code == kErrHttpServerError) return httpStatus == 503;
    if (code == kErrHttpClientError) return httpStatus == 429;
    return code == kFtpSessionLimit || (IsFtpRefusal(code) && ftpReply == 421);
}

TFailureDecision DecideOnFailure(const TFailureFacts& facts) {
    TFailureDecision decision;
    if (facts.code == kErrHttpRedirect && facts.hasLocation) {
        decision.action = TFailureAction::Redirect;
        return decision;
    }
    decision.rangesUnsupported =
        facts.code == kErrRangeIgnored || facts.code == kErrFtpRestRefused;
    if (facts.code == kErrValidatorChanged)
        decision.action = TFailureAction::Report;  // bytes of another version: none kept
    else if (!facts.sizeKnown && facts.bufferedBytes > 0)
        decision.action = TFailureAction::DeliverThenReport;
    else if (decision.rangesUnsupported)
        // Asking again gets the same answer: the task decides at once whether the download
        // goes on with the connections it has or starts over from byte 0.
        decision.action = TFailureAction::Report;
    else if (IsPermanentFailure(facts.code, facts.httpStatus, facts.ftpReply))
        decision.action = TFailureAction::Report;
    else if (facts.othersRunning && IsConnectionLimit(facts.code, facts.httpStatus, facts.ftpReply))
        decision.action = TFailureAction::Withdraw;
    else if (facts.retryCount < facts.retryTimes)
        decision.action = TFailureAction::Retry;
    else
        decision.action = TFailureAction::Report;
    return decision;
}

int64_t RestartDelayMs(bool countsRetry, int32_t retryIntervalSeconds) {
    if (!countsRetry) return 1;
    return std::max<int64_t>(1, int64_t{retryIntervalSeconds} * 1000);
}

int64_t RestartDelayMs(bool countsRetry, int32_t retryIntervalSeconds, int64_t retryAfterSeconds) {
    const int64_t interval = RestartDelayMs(countsRetry, retryIntervalSeconds);
    if (!countsRetry || retryAfterSeconds < 0) return interval;
    // Compared in seconds first: a huge Retry-After cannot overflow the product.
    if (retryAfterSeconds >= interval / 1000 + 1) return interval;
    return std::clamp<int64_t>(retryAfterSeconds * 1000, 1, interval);
}

int64_t ParseRetryAfter(std::string_view value, int64_t nowSeconds) {
    value = Trim(value);
    if (value.empty()) return -1;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // More digits than any useful wait: read as "very long", never as a wrapped number.
        constexpr int64_t kLong = int64_t{1} << 40;
        if (value.size() > 12) return kLong;
        int64_t seconds = 0;
        for (char c : value) seconds = seconds * 10 + (c - '0');
        return seconds;
    }
    // An HTTP-date always names its month (and day) in letters; anything else is unreadable.
    const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    if (std::none_of(value.begin(), value.end(), letter)) return -1;
    const int64_t date = ParseCookieDate(value);
    if (date < 0) return -1;
    return std::max<int64_t>(0, date - nowSeconds);
}

}  // namespace orv
