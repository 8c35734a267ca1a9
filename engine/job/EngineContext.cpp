#include "job/EngineContext.h"

#include "core/Env.h"
#include "core/GlobalSettings.h"
#include "core/ProxySettings.h"
#include "job/ProtocolClients.h"
#include "io/Resolver.h"
#include "io/SpeedLimiter.h"
#include "protocols/CookieJar.h"

namespace orv {

const TEngineContext& DefaultEngineContext() {
    static CProtocolClientFactory clients(GlobalSettings(), ProxySettings(), SpeedLimiter(),
                                          CookieJar(), CResolver::Instance());
    static const TEngineContext context{&GlobalSettings(), &ProxySettings(), &SpeedLimiter(),
                                        &CookieJar(),      &SystemClock(),   &SystemFileSystem(),
                                        &clients,          nullptr,          &CResolver::Instance()};
    return context;
}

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
