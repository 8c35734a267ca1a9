#pragma once
#include <cstdint>

namespace orv {

// Milliseconds of a monotonic clock; 64 bits, so it never wraps.
uint64_t TickCount();

}  // namespace orv
