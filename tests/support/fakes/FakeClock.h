#pragma once
// A clock that moves only when the test moves it.
#include <cstdint>

#include "core/Env.h"

namespace orv::test {

class CFakeClock final : public IClock {
public:
    uint64_t NowMs() override { return now; }
    void Advance(uint64_t ms) { now += ms; }

    uint64_t now = 1000000;
};

}  // namespace orv::test
