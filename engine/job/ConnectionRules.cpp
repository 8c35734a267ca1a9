#include "job/ConnectionRules.h"

#include <algorithm>

namespace orv {

bool CanAddConnection(int64_t size, int32_t rangeMode, int64_t connectionCount) {
    if (size < 0) return connectionCount == 0;
    switch (rangeMode) {
        case 0:
            return true;
        case 1:
            return connectionCount == 0;
        default:
            return connectionCount < 2;
    }
}

int32_t CheckRedirectCount(int32_t redirectsIncludingThisOne) {
    return redirectsIncludingThisOne > kMaxRedirects ? kErrTooManyRedirects : 0;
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

}  // namespace orv
