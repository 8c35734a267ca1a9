#include "io/Timer.h"

#include "core/Clock.h"
#include "io/EventLoop.h"

namespace orv {

void CTimerQueue::Clear() {
    for (TTimerEntry* entry : m_live) delete entry;
    m_live.clear();
    m_due.clear();
}

void CTimerQueue::File(TTimerEntry* entry, uint64_t due) {
    auto& list = m_due[due];
    entry->list = &list;
    entry->position = list.insert(list.end(), entry);
}

TTimerEntry* CTimerQueue::Arm(CTimer* owner, uint32_t interval, uint64_t now) {
    auto* entry = new TTimerEntry{owner, interval, nullptr, {}};
    File(entry, now + interval);
    m_live.insert(entry);
    return entry;
}

void CTimerQueue::Cancel(TTimerEntry* entry) {
    if (m_live.erase(entry) == 0) return;
    entry->list->erase(entry->position);
    delete entry;
}

void CTimerQueue::ProcessDue(uint64_t now) {
    while (!m_due.empty() && m_due.begin()->first <= now) {
        auto& list = m_due.begin()->second;
        while (!list.empty()) {
            TTimerEntry* entry = list.front();
            list.pop_front();
            File(entry, now + entry->interval);
            entry->owner->Fire();
        }
        m_due.erase(m_due.begin());
    }
}

int64_t CTimerQueue::MillisecondsToNext(uint64_t now) const {
    // Lists emptied by Cancel stay until their due time; they still bound the wait, which
    // only costs one early wake-up.
    if (m_due.empty()) return -1;
    const uint64_t due = m_due.begin()->first;
    return due <= now ? 0 : static_cast<int64_t>(due - now);
}

void CTimer::Start(uint32_t intervalMs) {
    if (m_entry != nullptr) return;
    if (intervalMs == 0) intervalMs = 1;
    m_entry = m_loop.Timers().Arm(this, intervalMs, m_loop.NowMs());
}

void CTimer::Stop() {
    if (m_entry == nullptr) return;
    m_loop.Timers().Cancel(m_entry);
    m_entry = nullptr;
}

}  // namespace orv
