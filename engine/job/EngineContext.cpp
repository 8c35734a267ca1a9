/*
 * Builds a TConnectionSettings by reading the retry count, retry interval, stall timeout and
 * lowest-speed pair from CGlobalSettings into a plain value copy, one getter call each.
 */
#include "job/EngineContext.h"

#include "core/GlobalSettings.h"

namespace orv {

TConnectionSettings TConnectionSettings::From(CGlobalSettings& settings) {
    TConnectionSettings copy;
    copy.retryTimes = settings.GetRetryTimes();
    copy.retryIntervalSeconds = settings.GetRetryInterval();
    copy.stallTimeoutMs = settings.GetStallTimeout();
    const CGlobalSettings::TLowestSpeed lowest = settings.GetLowestSpeedLimit();
    copy.lowestSpeedBytes = lowest.bytes;
    copy.lowestSpeedSeconds = lowest.seconds;
    return copy;
}

}  // namespace orv
