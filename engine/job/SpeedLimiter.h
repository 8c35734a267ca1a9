#pragma once
// CSpeedLimiter: the engine-wide cap on bytes read by all connections of all tasks together.
// An allowance is refilled to the quota once per period (1000 ms); readers take from it
// before reading and give back what they did not use. A reader that finds nothing left
// waits for a timer and asks again; the limiter itself never sleeps or blocks.
//
// Shared by the network thread and the thread that changes the limit, so every operation
// takes the limiter's lock. Times are milliseconds of a monotonic clock, passed in so tests
// can drive it; overloads without a time read TickCount().
#include <cstdint>

#include "core/Lock.h"

namespace orv {

class CSpeedLimiter {
public:
    static constexpr uint64_t kPeriodMs = 1000;
    static constexpr uint64_t kUnlimited = 4294967295u;  // the largest limit that can be set

    // Bytes that may still be read in the current period, refilling first when a period has
    // passed since the last refill.
    uint64_t Available(uint64_t nowMs);
    uint64_t Available();
    // Takes up to `count` bytes of allowance and returns how many were granted.
    uint64_t Take(uint64_t count);
    // Returns allowance that a reader took but did not use.
    void GiveBack(uint64_t count);
    // Sets a limit in bytes per second, read as an unsigned 32-bit number (so -1, the stored
    // form of "no limit", gives kUnlimited). Quota and current allowance both become
    // period x limit / 1000, so a new limit applies at once.
    void SetLimit(uint32_t bytesPerSecond);

    uint64_t Quota();
    // How often a reader found no allowance left. A connection that sees it change knows the
    // user's limit, not the server, is what holds the downloads back.
    uint64_t Refusals();

private:
    CLock m_lock;
    uint64_t m_periodMs = kPeriodMs;
    uint64_t m_quota = kUnlimited;
    uint64_t m_allowance = kUnlimited;
    uint64_t m_lastRefill = 0;
    uint64_t m_refusals = 0;
};

// The process-wide limiter, created on first use and never destroyed.
CSpeedLimiter& SpeedLimiter();

}  // namespace orv
