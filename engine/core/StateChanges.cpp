#include "core/StateChanges.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orv {

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
uint32_t g_counter = 0;

thread_local bool t_held = false;
thread_local bool t_marked = false;

void CountAndWake() {
    {
        std::lock_guard<std::mutex> hold(g_mutex);
        ++g_counter;
    }
    g_changed.notify_all();
}

}  // namespace

void NotifyStateChange() {
    if (t_held)
        t_marked = true;
    else
        CountAndWake();
}

void HoldStateChanges() { t_held = true; }

void ReleaseStateChanges() {
    t_held = false;
    if (!t_marked) return;
    t_marked = false;
    CountAndWake();
}

bool WaitStateChange(uint32_t& seen, int32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(g_mutex);
    const auto differs = [&] { return g_counter != seen; };
    bool changed;
    if (timeoutMs < 0) {
        g_changed.wait(hold, differs);
        changed = true;
    } else {
        changed = g_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), differs);
    }
    seen = g_counter;
    return changed;
}

}  // namespace orv
