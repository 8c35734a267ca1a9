#include "io/BlockBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace orv {
namespace {

using block_buffer_detail::kSlotBytes;
using block_buffer_detail::SlotsInUse;

TEST(BlockBufferTest, ConnectionSizedBuffersComeFromTheRegionAndGoBack) {
    const size_t before = SlotsInUse();
    {
        TBlockBuffer a = AllocateBlockBuffer(kSlotBytes);
        TBlockBuffer b = AllocateBlockBuffer(kSlotBytes / 2 + 1);
        EXPECT_EQ(SlotsInUse(), before + 2);
        // Neighbouring slots do not overlap: each buffer keeps its own bytes.
        std::memset(a.get(), 0xAA, kSlotBytes);
        std::memset(b.get(), 0xBB, kSlotBytes / 2 + 1);
        EXPECT_EQ(a[kSlotBytes - 1], 0xAA);
        EXPECT_EQ(b[0], 0xBB);
        // Other sizes are ordinary heap buffers.
        TBlockBuffer small = AllocateBlockBuffer(100);
        TBlockBuffer large = AllocateBlockBuffer(kSlotBytes + 1);
        TBlockBuffer empty = AllocateBlockBuffer(0);
        EXPECT_NE(empty.get(), nullptr);
        large[kSlotBytes] = 1;
        EXPECT_EQ(SlotsInUse(), before + 2);
    }
    EXPECT_EQ(SlotsInUse(), before);
}

TEST(BlockBufferTest, AReleasedSlotIsTheNextOneHandedOut) {
    TBlockBuffer first = AllocateBlockBuffer(kSlotBytes);
    TBlockBuffer second = AllocateBlockBuffer(kSlotBytes);
    uint8_t* const firstAt = first.get();
    first.reset();
    TBlockBuffer again = AllocateBlockBuffer(kSlotBytes);
    EXPECT_EQ(again.get(), firstAt);
}

TEST(BlockBufferTest, AFullRegionFallsBackToTheHeap) {
    const size_t before = SlotsInUse();
    std::vector<TBlockBuffer> held;
    for (int i = 0; i < 400; ++i) {
        held.push_back(AllocateBlockBuffer(kSlotBytes));
        held.back()[0] = static_cast<uint8_t>(i);
        held.back()[kSlotBytes - 1] = static_cast<uint8_t>(i);
    }
    EXPECT_LT(SlotsInUse(), before + 400);  // some came from the heap
    for (int i = 0; i < 400; ++i) {
        EXPECT_EQ(held[i][0], static_cast<uint8_t>(i));
        EXPECT_EQ(held[i][kSlotBytes - 1], static_cast<uint8_t>(i));
    }
    held.clear();
    EXPECT_EQ(SlotsInUse(), before);
}

TEST(BlockBufferTest, BuffersMayBeReleasedOnAnotherThreadAndTheIdleRegionTrimmed) {
    const size_t before = SlotsInUse();
    std::vector<TBlockBuffer> held;
    for (int i = 0; i < 8; ++i) held.push_back(AllocateBlockBuffer(kSlotBytes));
    std::thread other([&held] { held.clear(); });
    other.join();
    EXPECT_EQ(SlotsInUse(), before);
    TrimBlockBuffers();
    TBlockBuffer after = AllocateBlockBuffer(kSlotBytes);  // still usable
    std::memset(after.get(), 1, kSlotBytes);
    EXPECT_EQ(after[kSlotBytes - 1], 1);
}

// A list of small files asks for one buffer of the same size per file: a released heap buffer
// serves the next request of exactly its size, whichever thread released it, and a kept
// buffer too small for a request is never handed out for it.
TEST(BlockBufferTest, ReleasedSmallBuffersServeTheNextRequestOfTheirSize) {
    if (block_buffer_detail::PoisonsFreeSlots()) GTEST_SKIP() << "kept buffers would hide misuse";
    struct TCase {
        uint32_t released;
        uint32_t asked;
        bool reused;
    };
    const TCase cases[] = {
        {16384, 16384, true},
        {4000, 4000, true},
        {kSlotBytes / 2 - 1, kSlotBytes / 2 - 1, true},
        {16384, 16385, false},
        {1024, 2048, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.released << " then " << c.asked);
        TBlockBuffer first = AllocateBlockBuffer(c.released);
        uint8_t* const at = first.get();
        std::thread other([&first] { first.reset(); });
        other.join();
        TBlockBuffer next = AllocateBlockBuffer(c.asked);
        std::memset(next.get(), 0x5A, c.asked);
        EXPECT_EQ(next.get() == at, c.reused);
    }
}

// Pooled buffers are checked like heap ones: past the size asked for, and after release.
TEST(BlockBufferDeathTest, OverrunsAndUseAfterReleaseAreCaught) {
    if (!block_buffer_detail::PoisonsFreeSlots()) GTEST_SKIP() << "not an AddressSanitizer build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TBlockBuffer buffer = AllocateBlockBuffer(kSlotBytes - 100);
            volatile uint8_t* p = buffer.get();
            p[kSlotBytes - 100] = 1;
        },
        "");
    EXPECT_DEATH(
        {
            TBlockBuffer buffer = AllocateBlockBuffer(kSlotBytes);
            volatile uint8_t* p = buffer.get();
            buffer.reset();
            p[0] = 1;
        },
        "");
}

}  // namespace
}  // namespace orv
