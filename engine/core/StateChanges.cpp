/*
 * Counts state changes under a mutex and wakes waiters through a condition variable. Hold and
 * Release let one thread fold its changes into a single wake, sent at Release.
 */
#include "core/StateChanges.h"

#include <chrono>

namespace orv {

void CStateChanges::CountAndWake() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_counter;
    }
    // The notification comes after the mutex is released, so woken waiters need not block on it.
    m_changed.notify_all();
}

void CStateChanges::Notify() {
    if (m_holder.load() == std::this_thread::get_id())
        m_marked = true;
    else
        CountAndWake();
}

void CStateChanges::Hold() { m_holder.store(std::this_thread::get_id()); }

void CStateChanges::Release() {
    m_holder.store(std::thread::id());
    if (!m_marked) return;
    m_marked = false;
    CountAndWake();
}

bool CStateChanges::Wait(uint32_t& seen, int32_t timeoutMs) {
    m_waits.fetch_add(1);
    std::unique_lock<std::mutex> hold(m_mutex);
    // Waiting on this predicate returns at once if a change came before the call, and it skips
    // spurious wakes.
    const auto differs = [&] { return m_counter != seen; };
    bool changed;
    if (timeoutMs < 0) {
        m_changed.wait(hold, differs);
        changed = true;
    } else {
        changed = m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), differs);
    }
    seen = m_counter;
    return changed;
}

}  // namespace orv
