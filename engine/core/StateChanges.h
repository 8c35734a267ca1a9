#pragma once
// A process-wide counter of task state changes, so a caller outside the engine can sleep until
// something happens instead of polling: a download that ends is noticed at once.

#include <cstdint>

namespace orv {

// Counts one change and wakes every waiter, unless this thread holds its changes back.
void NotifyStateChange();

// Waits until the counter differs from `seen` or timeoutMs passes (negative: no limit), then
// stores the current counter in `seen`. True when it changed.
bool WaitStateChange(uint32_t& seen, int32_t timeoutMs);

// While held, this thread's changes are only marked, and Release sends one wake for all of them.
// The network thread holds them while it works through what one wait returned: sixteen
// downloads ending in one pass wake a waiter once, not sixteen times. It releases them before
// it sleeps, so no change waits longer than that pass.
void HoldStateChanges();
void ReleaseStateChanges();

}  // namespace orv
