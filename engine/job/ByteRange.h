#pragma once
// A run of bytes of the output file: the unit in which missing data is reported and in which
// connections are told what to fetch.
#include <cstdint>

namespace orv {

struct TByteRange {
    int64_t start = 0;
    int64_t length = 0;

    int64_t End() const { return start + length; }
    bool operator==(const TByteRange&) const = default;
};

}  // namespace orv
