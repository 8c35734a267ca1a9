// Retry-After values (delta-seconds and HTTP-dates) on arbitrary bytes, and the restart delay
// they lead to: never below 1 ms, never above the retry interval.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "job/ConnectionRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const int64_t now : {int64_t{0}, int64_t{1700000000}, int64_t{1} << 40}) {
        const int64_t seconds = orv::ParseRetryAfter(input, now);
        if (seconds < -1) std::abort();
        for (const int32_t interval : {0, 5, 3600, 0x7FFFFFFF}) {
            const int64_t delay = orv::RestartDelayMs(true, interval, seconds);
            if (delay < 1 || delay > orv::RestartDelayMs(true, interval)) std::abort();
        }
    }
    return 0;
}
