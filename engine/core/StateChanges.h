#pragma once
// CStateChanges: a counter of task state changes, so a caller outside the engine can sleep
// until something happens instead of polling: a download that ends is noticed at once. The
// engine keeps one (engine/api) and hands it down in its context; tests make their own.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace orv {

class CStateChanges {
public:
    // Counts one change and wakes every waiter, unless the calling thread holds its changes
    // back.
    void Notify();

    // Waits until the counter differs from `seen` or timeoutMs passes (negative: no limit),
    // then stores the current counter in `seen`. True when it changed.
    bool Wait(uint32_t& seen, int32_t timeoutMs);

    // While held, the holding thread's changes are only marked, and Release sends one wake for
    // all of them. The network thread holds them while it works through what one wait
    // returned: sixteen downloads ending in one pass wake a waiter once, not sixteen times. It
    // releases them before it sleeps, so no change waits longer than that pass. One thread
    // holds at a time.
    void Hold();
    void Release();

    // Test hook: how many Wait calls began.
    uint64_t Waits() const { return m_waits.load(); }

private:
    void CountAndWake();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint32_t m_counter = 0;
    std::atomic<std::thread::id> m_holder{};
    bool m_marked = false;  // the holder's thread only
    std::atomic<uint64_t> m_waits{0};
};

}  // namespace orv
