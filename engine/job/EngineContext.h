#pragma once
// TEngineContext: what every download of one engine shares, handed down by reference from the
// download manager to the task, its run and its connections: the settings, the proxy, the
// speed limiter, the cookie jar, the platform (clock, file system) and the maker of protocol
// clients. Code below the manager reaches none of these on its own, so a test builds a
// context of its own with fakes where it wants them.
//
// TConnectionSettings: the settings a connection works by, copied when it starts, so one
// connection attempt never sees half of a change made meanwhile.
#include <cstdint>

namespace orv {

class CCookieJar;
class CResolver;
class CGlobalSettings;
class CHttpConnectionPool;
class CProxySettings;
class CSpeedLimiter;
class IClientFactory;
class IClock;
class IFileSystem;

struct TEngineContext {
    CGlobalSettings* settings = nullptr;
    CProxySettings* proxy = nullptr;
    CSpeedLimiter* limiter = nullptr;
    CCookieJar* cookies = nullptr;
    IClock* clock = nullptr;
    IFileSystem* files = nullptr;
    IClientFactory* clients = nullptr;
    // Idle HTTP connections kept for the next request (the manager's own; none: no reuse).
    CHttpConnectionPool* httpPool = nullptr;
    // Host-name lookups, with the answers kept for a while, shared by every download.
    CResolver* resolver = nullptr;
};

// The engine's own context: the Linux clock and file system, the protocol clients that build
// their chains through the engine's proxy, and the engine's settings, limiter and jar. These
// objects live as long as the process, so settings made before DlInitialize or kept across
// DlCleanup stay as they were.
const TEngineContext& DefaultEngineContext();

struct TConnectionSettings {
    int32_t retryTimes = 10;
    int32_t retryIntervalSeconds = 5;
    int32_t stallTimeoutMs = 60000;
    int32_t lowestSpeedBytes = 1024;  // 0 for either: no lowest-speed check
    int32_t lowestSpeedSeconds = 60;

    static TConnectionSettings From(CGlobalSettings& settings);
};

}  // namespace orv
