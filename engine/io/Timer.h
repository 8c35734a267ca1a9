#pragma once
// Periodic timers of the network thread. Timers with the same due time fire in the order they
// were armed.
//
// The queue is a binary heap of entries ordered by due time and arming order; entries are
// reused, so arming and stopping (several times per connection) allocate nothing once the
// queue has grown to the number of timers that run at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "io/Signal.h"

namespace orv {

class CEventLoop;
class CTimer;

struct TTimerEntry {
    static constexpr size_t kNotArmed = ~size_t{0};
    CTimer* owner = nullptr;
    uint32_t interval = 0;
    uint64_t due = 0;
    uint64_t sequence = 0;     // arming order, for equal due times
    size_t index = kNotArmed;  // place in the heap
};

class CTimerQueue {
public:
    CTimerQueue() = default;
    CTimerQueue(const CTimerQueue&) = delete;
    CTimerQueue& operator=(const CTimerQueue&) = delete;
    ~CTimerQueue();
    // Disarms every entry without firing it; their timers become inactive.
    void Clear();

    TTimerEntry* Arm(CTimer* owner, uint32_t interval, uint64_t now);
    // Does nothing for an entry that is not armed.
    void Cancel(TTimerEntry* entry);
    // Fires every entry due at now, re-arming each before its owner is told.
    void ProcessDue(uint64_t now);
    // Milliseconds until the earliest due time (0 when due), or -1 when nothing is armed.
    int64_t MillisecondsToNext(uint64_t now) const;
    bool IsEmpty() const { return m_heap.empty(); }

private:
    static bool Before(const TTimerEntry* a, const TTimerEntry* b) {
        return a->due != b->due ? a->due < b->due : a->sequence < b->sequence;
    }
    void Push(TTimerEntry* entry, uint64_t due);
    void RemoveAt(size_t index);
    void Place(size_t index, TTimerEntry* entry);
    void SiftUp(size_t index);
    void SiftDown(size_t index);

    std::vector<TTimerEntry*> m_heap;
    std::vector<std::unique_ptr<TTimerEntry>> m_entries;  // every entry made, armed or spare
    std::vector<TTimerEntry*> m_spare;
    uint64_t m_sequence = 0;
};

class CTimer {
public:
    explicit CTimer(CEventLoop& loop) : m_loop(loop) {}
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;
    virtual ~CTimer() { Stop(); }

    virtual void Fire() { Fired.Raise(this); }
    // Does nothing while active: the first schedule is kept. interval must be positive.
    virtual void Start(uint32_t intervalMs);
    virtual void Stop();
    virtual bool IsActive() const { return m_entry != nullptr; }

    TSignal<CTimer*> Fired;

private:
    friend class CTimerQueue;  // clears m_entry when the queue disarms everything

    CEventLoop& m_loop;
    TTimerEntry* m_entry = nullptr;
};

}  // namespace orv
