/*
 * Builds each of the engine's process-wide objects on first call through a function-local static
 * pointer, so C++ runs the construction once even when threads race. The object lives on the heap
 * and is never deleted. The cookie jar's first call also builds the global settings, and the
 * resolver's first call builds the system clock. DefaultEngineContext packs the same instances,
 * plus a client factory over them, into one constant context with no pool of idle connections.
 */
#include "api/EngineInstances.h"

#include "core/Env.h"
#include "core/GlobalSettings.h"
#include "core/ProxySettings.h"
#include "core/StateChanges.h"
#include "io/Resolver.h"
#include "io/SpeedLimiter.h"
#include "job/ProtocolClients.h"
#include "protocols/CookieJar.h"

namespace orv {

CGlobalSettings& GlobalSettings() {
    // Only the pointer is static, so nothing runs a destructor at exit and the object stays usable
    // while other threads finish.
    static CGlobalSettings* settings = new CGlobalSettings();
    return *settings;
}

CProxySettings& ProxySettings() {
    static CProxySettings* settings = new CProxySettings();
    return *settings;
}

CSpeedLimiter& SpeedLimiter() {
    static CSpeedLimiter* limiter = new CSpeedLimiter();
    return *limiter;
}

CCookieJar& CookieJar() {
    static CCookieJar* jar = new CCookieJar({}, &GlobalSettings());
    return *jar;
}

CResolver& EngineResolver() {
    static CResolver* resolver = new CResolver(SystemClock());
    return *resolver;
}

CStateChanges& StateChanges() {
    static CStateChanges* changes = new CStateChanges();
    return *changes;
}

IClock& SystemClock() {
    // The factory's owning pointer gives up the clock, so it lives until exit like the rest.
    static IClock* clock = MakeSystemClock().release();
    return *clock;
}

IFileSystem& SystemFileSystem() {
    static IFileSystem* files = MakeSystemFileSystem().release();
    return *files;
}

const TEngineContext& DefaultEngineContext() {
    static CProtocolClientFactory clients(GlobalSettings(), ProxySettings(), SpeedLimiter(),
                                          CookieJar(), EngineResolver());
    static const TEngineContext context{&GlobalSettings(), &ProxySettings(), &SpeedLimiter(),
                                        &CookieJar(),      &SystemClock(),   &SystemFileSystem(),
                                        &clients,          nullptr,          &EngineResolver(),
                                        &StateChanges()};
    return context;
}

}  // namespace orv
