#pragma once
#include <cstdint>

namespace orv {

// What a download knows of the server's ranges. The state file stores the number, so the
// values are fixed.
enum class TRangeMode : int32_t {
    Supported = 0,    // a range request was answered with that range
    Unsupported = 1,  // ranges were refused: only a stream from byte 0 brings the file
    Unknown = 2,      // not asked yet
};

}  // namespace orv
