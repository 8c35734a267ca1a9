#include "io/SpeedLimiter.h"

#include <algorithm>

namespace orv {

namespace {
constexpr uint64_t kSlicesPerPeriod = CSpeedLimiter::kPeriodMs / CSpeedLimiter::kSliceMs;

uint64_t CeilDiv(uint64_t a, uint64_t b) { return b == 0 ? a : a / b + (a % b != 0); }
}  // namespace

// Slice j of a period gets quota * (j + 1) / 10 - quota * j / 10, so a period adds up to the
// quota exactly whatever the rounding.
uint64_t CSpeedLimiter::SliceBudget(uint64_t slice) const {
    const uint64_t j = slice % kSlicesPerPeriod;
    return m_quota * (j + 1) / kSlicesPerPeriod - m_quota * j / kSlicesPerPeriod;
}

void CSpeedLimiter::Advance(uint64_t nowMs) {
    const uint64_t slice = nowMs / kSliceMs;
    if (slice == m_slice) return;
    m_readersBefore = slice == m_slice + 1 ? m_readers : 0;
    m_slice = slice;
    m_budget = SliceBudget(slice);
    m_allowance = m_budget;
    m_readers = 0;
    m_refused = 0;
    m_refusedTaken = 0;
    m_spillFixed = false;
    m_spill = 0;
}

void CSpeedLimiter::Count(TReader& reader) {
    if (reader.counted) return;
    reader.counted = true;
    ++m_readers;
}

// The first half's share is fixed by how many readers there are. The second half adds, for
// each reader that was refused in the first, an equal part of what is left, less what the
// readers that were not refused used so far: they are likely to need as much again.
uint64_t CSpeedLimiter::ShareOf(uint64_t nowMs) {
    const uint64_t readers = std::max<uint64_t>({m_readers, m_readersBefore, 1});
    uint64_t share = CeilDiv(m_budget, readers);
    if (InSecondHalf(nowMs)) {
        if (!m_spillFixed) {
            m_spillFixed = true;
            const uint64_t used = m_budget - m_allowance;
            const uint64_t reserve = used - std::min(used, m_refusedTaken);
            m_spill = CeilDiv(m_allowance - std::min(m_allowance, reserve),
                              std::max<uint64_t>(m_refused, 1));
        }
        share += m_spill;
    }
    return share;
}

uint64_t CSpeedLimiter::Take(TReader& reader, uint64_t want, uint64_t nowMs) {
    CLockHolder hold(m_lock);
    if (want == 0 || m_quota == kUnlimited) return want;
    Advance(nowMs);
    if (reader.slice != m_slice) reader = TReader{m_slice, 0, false, false};
    const uint64_t share = ShareOf(nowMs);
    const uint64_t room = share > reader.taken ? share - reader.taken : 0;
    const uint64_t granted = std::min({want, m_allowance, room});
    if (granted == 0) {
        ++m_refusals;
        Count(reader);
        if (!reader.refused && !InSecondHalf(nowMs)) {
            reader.refused = true;
            ++m_refused;
            m_refusedTaken += reader.taken;
        }
        return 0;
    }
    reader.taken += granted;
    m_allowance -= granted;
    return granted;
}

void CSpeedLimiter::GiveBack(TReader& reader, uint64_t granted, uint64_t used) {
    CLockHolder hold(m_lock);
    // Granted without a limit, or in a slice that is over: nothing to return to.
    if (m_quota == kUnlimited || reader.slice != m_slice) return;
    const uint64_t unused = granted - std::min(used, granted);
    reader.taken -= std::min(unused, reader.taken);
    m_allowance = std::min(m_allowance + unused, m_budget);
    if (used > 0) Count(reader);
}

uint64_t CSpeedLimiter::WaitMs(uint64_t nowMs) {
    CLockHolder hold(m_lock);
    Advance(nowMs);
    const uint64_t into = nowMs % kSliceMs;
    if (into < kSliceMs / 2 && m_allowance > 0) return kSliceMs / 2 - into;
    return kSliceMs - into;
}

void CSpeedLimiter::SetLimit(uint32_t bytesPerSecond) {
    CLockHolder hold(m_lock);
    m_quota = kPeriodMs * bytesPerSecond / 1000;
    m_budget = SliceBudget(m_slice);
    m_allowance = m_budget;
    m_spillFixed = false;
}

void CSpeedLimiter::Reset() {
    CLockHolder hold(m_lock);
    m_quota = kUnlimited;
    m_refusals = 0;
    m_slice = UINT64_MAX;
    m_budget = m_allowance = m_readers = m_readersBefore = m_refused = m_refusedTaken = m_spill = 0;
    m_spillFixed = false;
}

uint64_t CSpeedLimiter::Quota() {
    CLockHolder hold(m_lock);
    return m_quota;
}

uint64_t CSpeedLimiter::Refusals() {
    CLockHolder hold(m_lock);
    return m_refusals;
}

}  // namespace orv
