#pragma once
// TEngineContext: what every download of one engine shares, handed down by reference from the
// download manager to the task, its run and its connections: the settings, the proxy, the
// speed limiter, the cookie jar, the platform (clock, file system), the maker of protocol
// clients and the counter of state changes. Code below the flat interface reaches none of
// these on its own (the process-wide ones are named in engine/api only), so a test builds a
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
class CStateChanges;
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
    // Told when a task's visible state changes, so a waiter wakes (none: nobody waits).
    CStateChanges* stateChanges = nullptr;
};

struct TConnectionSettings {
    int32_t retryTimes = 10;
    int32_t retryIntervalSeconds = 5;
    int32_t stallTimeoutMs = 60000;
    int32_t lowestSpeedBytes = 1024;  // 0 for either: no lowest-speed check
    int32_t lowestSpeedSeconds = 60;

    static TConnectionSettings From(CGlobalSettings& settings);
};

}  // namespace orv
