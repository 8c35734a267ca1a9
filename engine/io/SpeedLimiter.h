#pragma once
// CSpeedLimiter: the engine-wide cap on bytes read by all connections of all tasks together.
//
// Time is cut into slices of 100 ms; each slice gets a tenth of the limit (the ten slices of
// a second add up to the limit exactly) and what a slice leaves unused is dropped, so no
// second ever carries more than the limit. Within a slice the allowance is shared:
//  - a reader may take its share, the slice's allowance divided among the readers that read
//    or wanted to read in this slice or the one before, so whoever asks first cannot take it
//    all and no reader waits behind the others for more than a slice;
//  - in the second half of the slice, what the first half left (readers that had nothing to
//    read, or left since) is split among the readers that were refused, keeping back as much
//    as the others used so far; so a download held back by its server neither keeps bytes
//    from the others nor loses its own pace to them.
// A reader that gets nothing asks again after WaitMs, at the next half or whole slice; the
// limiter itself never sleeps or blocks, and a reader that does not ask holds nothing.
//
// Shared by the network thread and the thread that changes the limit, so every operation
// takes the limiter's lock. Times are milliseconds of a monotonic clock, passed in so tests
// can drive it.
#include <cstdint>

#include "core/Lock.h"

namespace orv {

class CSpeedLimiter {
public:
    static constexpr uint64_t kPeriodMs = 1000;
    static constexpr uint64_t kSliceMs = 100;
    static constexpr uint64_t kUnlimited = 4294967295u;  // the largest limit that can be set

    // What the limiter knows of one reader (one connection's stream). The reader keeps it;
    // only the limiter reads or writes it, under its lock.
    struct TReader {
        uint64_t slice = UINT64_MAX;  // the slice the fields below belong to
        uint64_t taken = 0;           // bytes granted in that slice and not given back
        bool counted = false;         // among the slice's readers
        bool refused = false;         // refused in the slice's first half
    };

    // Grants the reader up to `want` bytes; 0 means it must wait (see WaitMs).
    uint64_t Take(TReader& reader, uint64_t want, uint64_t nowMs);
    // After the read: `used` of the `granted` bytes were read; the rest goes back.
    void GiveBack(TReader& reader, uint64_t granted, uint64_t used);
    // Milliseconds (at least 1) until a reader refused at nowMs may be granted something.
    uint64_t WaitMs(uint64_t nowMs);

    // Sets a limit in bytes per second, read as an unsigned 32-bit number (so -1, the stored
    // form of "no limit", gives kUnlimited). Applies at once: the current slice starts over
    // with the new allowance.
    void SetLimit(uint32_t bytesPerSecond);
    // No limit and no history, as at creation.
    void Reset();

    uint64_t Quota();
    // How often a reader was refused. A connection that sees it change knows the user's
    // limit, not the server, is what holds the downloads back.
    uint64_t Refusals();

private:
    void Advance(uint64_t nowMs);
    void Count(TReader& reader);
    uint64_t ShareOf(uint64_t nowMs);
    uint64_t SliceBudget(uint64_t slice) const;
    static bool InSecondHalf(uint64_t nowMs) { return nowMs % kSliceMs >= kSliceMs / 2; }

    CLock m_lock;
    uint64_t m_quota = kUnlimited;  // bytes per period
    uint64_t m_refusals = 0;
    // The current slice.
    uint64_t m_slice = UINT64_MAX;
    uint64_t m_budget = 0;      // its whole allowance
    uint64_t m_allowance = 0;   // what is left of it
    uint64_t m_readers = 0;     // readers counted in it
    uint64_t m_readersBefore = 0;  // readers counted in the slice just before
    uint64_t m_refused = 0;     // readers refused in its first half
    uint64_t m_refusedTaken = 0;  // what they had taken when refused
    bool m_spillFixed = false;  // the second half's extra share is worked out
    uint64_t m_spill = 0;       // that extra share
};

}  // namespace orv
