/*
 * Turns byte counts into a per-second rate over a sliding window kept as a ring of time buckets.
 * Every public call first runs Advance. Advance moves the slot window [m_firstSlot, m_endSlot) up
 * to the given tick and subtracts any bucket that falls out of it from m_total, so a rate costs
 * only one division.
 */
#include "job/RateMeter.h"

#include <algorithm>

#include "core/Env.h"

namespace orv {

// Both the bucket count and the window are raised to at least 1 before the width is derived. For
// example, a 10000 ms window with 10 buckets at tick 25300 gives a width of 1000 and slots 25 to
// 34.
CRateMeter::CRateMeter(uint64_t windowMs, uint32_t buckets, uint64_t nowMs)
    : m_buckets(std::max<uint32_t>(buckets, 1), 0),
      m_windowMs(std::max<uint64_t>(windowMs, std::max<uint32_t>(buckets, 1))),
      m_count(std::max<uint32_t>(buckets, 1)),
      m_widthMs(m_windowMs / m_count),
      m_firstSlot(nowMs / m_widthMs),
      m_endSlot(m_firstSlot + m_count) {}

CRateMeter::CRateMeter(uint64_t windowMs, uint32_t buckets, IClock& clock)
    : CRateMeter(windowMs, buckets, clock.NowMs()) {
    m_clock = &clock;
}

void CRateMeter::Advance(uint64_t nowMs) {
    const uint64_t slot = nowMs / m_widthMs;
    if (slot < m_firstSlot) {
        // The clock went back (a wrapped 32-bit tick on other platforms): restart the window
        // here and keep what was counted.
        m_firstSlot = slot;
        m_endSlot = slot + m_count;
        return;
    }
    if (slot < m_endSlot) return;
    // Continuing the example, tick 36200 is slot 36 and expired is 2. The buckets for slots 25 and
    // 26 (ring indices 5 and 6) are cleared, and the window becomes 27 to 36.
    const uint64_t expired = slot - m_endSlot + 1;
    // After a long pause every bucket expires; clearing each once is enough.
    const uint64_t clear = std::min<uint64_t>(expired, m_count);
    for (uint64_t j = 0; j < clear; ++j) {
        uint64_t& bucket = m_buckets[(m_firstSlot + j) % m_count];
        m_total -= bucket;
        bucket = 0;
    }
    m_firstSlot += expired;
    m_endSlot += expired;
}

void CRateMeter::AddBytes(uint64_t count, uint64_t nowMs) {
    Advance(nowMs);
    m_buckets[(nowMs / m_widthMs) % m_count] += count;
    m_total += count;
}

void CRateMeter::AddBytes(uint64_t count) { AddBytes(count, m_clock->NowMs()); }

int64_t CRateMeter::GetRate(uint64_t nowMs) {
    Advance(nowMs);
    return static_cast<int64_t>(static_cast<double>(m_total) * 1000.0 /
                                static_cast<double>(m_windowMs));
}

int64_t CRateMeter::GetRate() { return GetRate(m_clock->NowMs()); }

}  // namespace orv
