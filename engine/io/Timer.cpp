/*
 * Keeps the network thread's periodic timers in a binary min-heap of pooled entries, ordered by
 * due time and then by arming sequence. CTimer::Start arms an entry through its loop's queue and
 * keeps the pointer; Stop cancels it, and the entry returns to the spare list for reuse. The loop
 * asks MillisecondsToNext how long to wait and calls ProcessDue to fire what is due. Place keeps
 * each entry's index equal to its heap slot, so removal needs no search.
 */
#include "io/Timer.h"

#include "io/EventLoop.h"

namespace orv {

CTimerQueue::~CTimerQueue() { Clear(); }

void CTimerQueue::Clear() {
    for (TTimerEntry* entry : m_heap) {
        entry->index = TTimerEntry::kNotArmed;
        // The owner's pointer is cleared only while it still names this entry, so the timer reads
        // as inactive and a later Start arms afresh.
        if (entry->owner != nullptr && entry->owner->m_entry == entry) entry->owner->m_entry = nullptr;
        m_spare.push_back(entry);
    }
    m_heap.clear();
}

TTimerEntry* CTimerQueue::Arm(CTimer* owner, uint32_t interval, uint64_t now) {
    TTimerEntry* entry;
    if (!m_spare.empty()) {
        entry = m_spare.back();
        m_spare.pop_back();
    } else {
        m_entries.push_back(std::make_unique<TTimerEntry>());
        entry = m_entries.back().get();
    }
    entry->owner = owner;
    // With interval 0, ProcessDue would re-arm at now and find the same entry due again forever.
    entry->interval = interval == 0 ? 1 : interval;
    Push(entry, now + entry->interval);
    return entry;
}

void CTimerQueue::Cancel(TTimerEntry* entry) {
    // The slot check rejects entries already removed (index kNotArmed) or stale pointers, so
    // cancelling twice does nothing.
    if (entry == nullptr || entry->index >= m_heap.size() || m_heap[entry->index] != entry) return;
    RemoveAt(entry->index);
    entry->owner = nullptr;
    m_spare.push_back(entry);
}

void CTimerQueue::ProcessDue(uint64_t now) {
    // A due entry is filed again behind everything armed so far, then its owner hears of it;
    // whatever the owner arms or stops meanwhile changes only what the loop looks at next.
    while (!m_heap.empty() && m_heap.front()->due <= now) {
        TTimerEntry* entry = m_heap.front();
        RemoveAt(0);
        // The next due time counts from now, not from the old due time: due 100, interval 50,
        // processed at 130 gives 180.
        Push(entry, now + entry->interval);
        entry->owner->Fire();
    }
}

int64_t CTimerQueue::MillisecondsToNext(uint64_t now) const {
    if (m_heap.empty()) return -1;
    const uint64_t due = m_heap.front()->due;
    return due <= now ? 0 : static_cast<int64_t>(due - now);
}

void CTimerQueue::Push(TTimerEntry* entry, uint64_t due) {
    entry->due = due;
    entry->sequence = m_sequence++;
    m_heap.push_back(entry);
    entry->index = m_heap.size() - 1;
    SiftUp(entry->index);
}

void CTimerQueue::RemoveAt(size_t index) {
    TTimerEntry* removed = m_heap[index];
    TTimerEntry* last = m_heap.back();
    m_heap.pop_back();
    removed->index = TTimerEntry::kNotArmed;
    if (last == removed) return;
    // The last entry fills the hole and may belong higher or lower; only one of the two sifts
    // moves it.
    Place(index, last);
    SiftUp(index);
    SiftDown(last->index);
}

void CTimerQueue::Place(size_t index, TTimerEntry* entry) {
    m_heap[index] = entry;
    entry->index = index;
}

void CTimerQueue::SiftUp(size_t index) {
    TTimerEntry* entry = m_heap[index];
    while (index > 0) {
        const size_t parent = (index - 1) / 2;
        if (!Before(entry, m_heap[parent])) break;
        Place(index, m_heap[parent]);
        index = parent;
    }
    Place(index, entry);
}

void CTimerQueue::SiftDown(size_t index) {
    TTimerEntry* entry = m_heap[index];
    const size_t count = m_heap.size();
    for (;;) {
        size_t child = 2 * index + 1;
        if (child >= count) break;
        // Take the earlier of the two children, so the parent stays before both.
        if (child + 1 < count && Before(m_heap[child + 1], m_heap[child])) ++child;
        if (!Before(m_heap[child], entry)) break;
        Place(index, m_heap[child]);
        index = child;
    }
    Place(index, entry);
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
