/*
 * TickCount reads the steady clock and truncates its time since epoch to whole milliseconds.
 */
#include "core/Clock.h"

#include <chrono>

namespace orv {

uint64_t TickCount() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace orv
