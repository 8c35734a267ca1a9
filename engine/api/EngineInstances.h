#pragma once
// The engine's process-wide objects: its settings, proxy, speed limiter, cookie jar, resolver,
// state-change counter and platform (clock, file system), and the context that hands them
// down. Only the flat interface (this folder) names them; everything below gets them from the
// TEngineContext it is given, so a test builds a context of its own with fakes and another
// platform plugs in its clock and file system without touching the code above them.
//
// Each is made on first use and never destroyed: settings made before DlInitialize or kept
// across DlCleanup stay as they were, and lookup threads may still use the resolver while the
// process exits.
#include "job/EngineContext.h"

namespace orv {

class CCookieJar;
class CGlobalSettings;
class CProxySettings;
class CResolver;
class CSpeedLimiter;
class CStateChanges;
class IClock;
class IFileSystem;

CGlobalSettings& GlobalSettings();
CProxySettings& ProxySettings();
CSpeedLimiter& SpeedLimiter();
CCookieJar& CookieJar();
CResolver& EngineResolver();
CStateChanges& StateChanges();
IClock& SystemClock();
IFileSystem& SystemFileSystem();

// The engine's own context: the objects above and the protocol clients that build their
// chains through the engine's proxy; no pool of idle connections (the manager adds its own).
const TEngineContext& DefaultEngineContext();

}  // namespace orv
