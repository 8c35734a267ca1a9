#pragma once
// Periodic timers of the network thread. Due times are kept in arming order, so timers with
// the same due time fire in the order they were armed.
#include <cstdint>
#include <list>
#include <map>
#include <unordered_set>

#include "io/Signal.h"

namespace orv {

class CEventLoop;
class CTimer;

struct TTimerEntry {
    CTimer* owner = nullptr;
    uint32_t interval = 0;
    std::list<TTimerEntry*>* list = nullptr;
    std::list<TTimerEntry*>::iterator position;
};

class CTimerQueue {
public:
    ~CTimerQueue() { Clear(); }
    void Clear();  // frees armed entries without firing them

    TTimerEntry* Arm(CTimer* owner, uint32_t interval, uint64_t now);
    // Does nothing for an entry that no longer exists.
    void Cancel(TTimerEntry* entry);
    // Fires every entry due at now, re-arming each before its owner is told.
    void ProcessDue(uint64_t now);
    // Milliseconds until the earliest due time (0 when due), or -1 when nothing is armed.
    int64_t MillisecondsToNext(uint64_t now) const;
    bool IsEmpty() const { return m_live.empty(); }

private:
    void File(TTimerEntry* entry, uint64_t due);

    std::map<uint64_t, std::list<TTimerEntry*>> m_due;
    std::unordered_set<TTimerEntry*> m_live;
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
    CEventLoop& m_loop;
    TTimerEntry* m_entry = nullptr;
};

}  // namespace orv
