/*
 * Keeps one byte allowance under a lock. Available refills it to the quota once a full period has
 * passed and counts a refusal when it is empty. Take grants whatever remains up to the request,
 * and GiveBack adds unused bytes back.
 */
#include "job/SpeedLimiter.h"

#include "core/Clock.h"

namespace orv {

uint64_t CSpeedLimiter::Available(uint64_t nowMs) {
    CLockHolder hold(m_lock);
    if (nowMs - m_lastRefill >= m_periodMs) {
        m_lastRefill = nowMs;
        m_allowance = m_quota;
    }
    if (m_allowance == 0) ++m_refusals;
    return m_allowance;
}

uint64_t CSpeedLimiter::Available() { return Available(TickCount()); }

uint64_t CSpeedLimiter::Take(uint64_t count) {
    CLockHolder hold(m_lock);
    const uint64_t granted = count < m_allowance ? count : m_allowance;
    m_allowance -= granted;
    return granted;
}

void CSpeedLimiter::GiveBack(uint64_t count) {
    CLockHolder hold(m_lock);
    m_allowance += count;
}

void CSpeedLimiter::SetLimit(uint32_t bytesPerSecond) {
    CLockHolder hold(m_lock);
    // With the 1000 ms period, the quota equals the limit: 50000 B/s gives 1000 x 50000 / 1000 =
    // 50000.
    m_quota = m_periodMs * bytesPerSecond / 1000;
    m_allowance = m_quota;
}

uint64_t CSpeedLimiter::Quota() {
    CLockHolder hold(m_lock);
    return m_quota;
}

uint64_t CSpeedLimiter::Refusals() {
    CLockHolder hold(m_lock);
    return m_refusals;
}

CSpeedLimiter& SpeedLimiter() {
    static CSpeedLimiter* limiter = new CSpeedLimiter();
    return *limiter;
}

}  // namespace orv
