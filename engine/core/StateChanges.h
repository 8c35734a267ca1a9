#pragma once
// A process-wide counter of task state changes, so a caller outside the engine can sleep until
// something happens instead of polling: a download that ends is noticed at once.
#include <cstdint>

namespace orv {

// Counts one change and wakes every waiter.
void NotifyStateChange();
// Waits until the counter differs from `seen` or timeoutMs passes (negative: no limit), then
// stores the current counter in `seen`. True when it changed.
bool WaitStateChange(uint32_t& seen, int32_t timeoutMs);

}  // namespace orv
