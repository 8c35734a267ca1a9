#pragma once
// CRateMeter: bytes per second over a sliding window, kept as a ring of N buckets of width
// D = window / N milliseconds. The current, partly elapsed bucket counts too, so the rate
// reacts at once to new data and falls to 0 one window after the data stops.
//
// Every operation takes the current tick (milliseconds of a monotonic clock) as an argument,
// so it can be driven by a test clock; the overloads without it read the clock the meter was
// made with (the download's). Each call does at most N bucket updates. Used on one thread; no
// locking.
#include <cstdint>
#include <vector>

namespace orv {

class IClock;

class CRateMeter {
public:
    // windowMs >= buckets >= 1 is expected; smaller values are raised to keep D >= 1.
    CRateMeter(uint64_t windowMs, uint32_t buckets, uint64_t nowMs);
    CRateMeter(uint64_t windowMs, uint32_t buckets, IClock& clock);

    void AddBytes(uint64_t count, uint64_t nowMs);
    void AddBytes(uint64_t count);
    // Bytes per second averaged over the window (total x 1000 / window, truncated).
    int64_t GetRate(uint64_t nowMs);
    int64_t GetRate();

private:
    void Advance(uint64_t nowMs);

    IClock* m_clock = nullptr;  // none: every call brings its tick
    std::vector<uint64_t> m_buckets;
    uint64_t m_total = 0;
    uint64_t m_windowMs;
    uint32_t m_count;
    uint64_t m_widthMs;
    uint64_t m_firstSlot;
    uint64_t m_endSlot;
};

}  // namespace orv
