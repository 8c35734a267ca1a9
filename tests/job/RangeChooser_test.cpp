#include "job/RangeChooser.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orv {
namespace {

constexpr int64_t KiB = 1024;

TConnectionView At(int64_t position, std::vector<TByteRange> ranges = {},
                   TRangeMode mode = TRangeMode::Supported) {
    return {position, std::move(ranges), mode};
}

class BlockChooserTest : public testing::Test {
protected:
    void SetSize(int64_t size) {
        layout.SetSize(size);
        map.Reset();
    }
    void MarkAt(int64_t offset) {
        TSubBlockIndex at = layout.SubBlockAt(offset);
        map.MarkSubBlock(at.block, at.subBlock);
    }
    std::optional<TByteRange> Choose(const TConnectionView& self,
                                     std::vector<TConnectionView> others = {}) {
        std::vector<TByteRange> out;
        if (!chooser.Choose(self, others, out)) {
            EXPECT_TRUE(out.empty());
            return std::nullopt;
        }
        EXPECT_EQ(out.size(), 1u);
        return out.back();
    }

    TBlockLayout layout;
    CBlockMap map{&layout};
    CBlockRangeChooser chooser{&map, &layout};
};

TEST(StreamChooserTest, ReadsOnFromThePositionOneSubBlockAtATime) {
    TBlockLayout layout;
    CStreamRangeChooser chooser(&layout);
    std::vector<TByteRange> out{{1, 1}};
    ASSERT_TRUE(chooser.Choose(At(12288), {}, out));
    EXPECT_EQ(out, (std::vector<TByteRange>{{1, 1}, {12288, 4096}}));
}

TEST_F(BlockChooserTest, NothingMissingChoosesNothing) {
    SetSize(10000);
    for (int64_t o = 0; o < 10000; o += 4096) MarkAt(o);
    EXPECT_EQ(Choose(At(0)), std::nullopt);
    EXPECT_EQ(Choose(At(4096, {}, TRangeMode::Unsupported)), std::nullopt);
}

TEST_F(BlockChooserTest, FirstConnectionStartsAtZero) {
    SetSize(10 * 1024 * KiB);
    EXPECT_EQ(Choose(At(0)), (TByteRange{0, 8192}));
}

TEST_F(BlockChooserTest, PositionAtTheEndCountsAsZero) {
    SetSize(10000);
    EXPECT_EQ(Choose(At(10000)), (TByteRange{0, 4096}));
}

TEST_F(BlockChooserTest, GoesOnWithItsStreamWhenThatIsUseful) {
    SetSize(100 * KiB);
    MarkAt(0);
    EXPECT_EQ(Choose(At(4096), {At(40960, {{40960, 4096}})}), (TByteRange{4096, 4096}));
}

TEST_F(BlockChooserTest, WithoutWorkingRangesItCannotMove) {
    SetSize(100 * KiB);
    MarkAt(8192);
    // Even a complete or taken sub-block is chosen: the connection can only read on.
    for (TRangeMode mode : {TRangeMode::Unsupported, TRangeMode::Unknown}) {
        EXPECT_EQ(Choose(At(8192, {}, mode), {At(0, {{8192, 4096}})}), (TByteRange{8192, 4096}));
    }
    // At position 0 it may still be placed anywhere.
    EXPECT_EQ(Choose(At(0, {}, TRangeMode::Unknown), {At(0, {{0, 4096}})}),
              (TByteRange{12288, 4096}));
}

TEST_F(BlockChooserTest, SecondConnectionSplitsTheRestInTheMiddle) {
    const int64_t size = 10 * 1024 * KiB;  // blocks of 64 KiB, sub-blocks of 8 KiB
    SetSize(size);
    MarkAt(0);
    auto chosen = Choose(At(0), {At(8192, {{8192, 8192}})});
    ASSERT_TRUE(chosen);
    const int64_t gapStart = 16384, n = (size - gapStart) / 8192;
    EXPECT_EQ(*chosen, (TByteRange{gapStart + (n / 2) * 8192, 8192}));
}

TEST_F(BlockChooserTest, GapNobodyRunsIntoIsStartedAtItsBeginning) {
    SetSize(100 * KiB + 1000);
    for (int64_t o = 0; o < 20480; o += 4096) MarkAt(o);
    // The longest gap (after 40960) has a connection running into it; the shorter one at
    // 20480 follows a complete sub-block and is free.
    EXPECT_EQ(Choose(At(0), {At(40960, {{40960, 4096}})}), (TByteRange{20480, 4096}));
}

TEST_F(BlockChooserTest, GapAtTheStartOfTheFileIsFree) {
    SetSize(100 * KiB);
    EXPECT_EQ(Choose(At(8192), {At(0, {{8192, 4096}})}), (TByteRange{0, 4096}));
}

TEST_F(BlockChooserTest, IdleConnectionsHoldTheSubBlockAtTheirPosition) {
    SetSize(100 * KiB);
    MarkAt(0);
    // The other connection sits at 4096 between ranges: it owns that sub-block next, so the
    // gap behind it is split rather than started at 4096.
    auto chosen = Choose(At(0), {At(4096)});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, (TByteRange{8192 + 11 * 4096, 4096}));
    // Positions 0 and at/after the end hold nothing.
    EXPECT_EQ(Choose(At(0), {At(0), At(100 * KiB)}), (TByteRange{4096, 4096}));
}

TEST_F(BlockChooserTest, OnlyHeldSubBlocksLeftMeansDoublingUp) {
    SetSize(12288);  // three sub-blocks of 4 KiB
    MarkAt(0);
    EXPECT_EQ(Choose(At(0), {At(4096, {{4096, 4096}}), At(8192)}), (TByteRange{4096, 4096}));
}

TEST_F(BlockChooserTest, OwnSubBlockTakenByAnotherMovesAway) {
    SetSize(100 * KiB);
    EXPECT_EQ(Choose(At(0), {At(0, {{0, 4096}})}),
              (TByteRange{4096 + 12 * 4096, 4096}));  // 24 sub-blocks after the taken one
}

TEST_F(BlockChooserTest, ShortLastSubBlockKeepsItsLength) {
    SetSize(10000);
    MarkAt(0);
    MarkAt(4096);
    EXPECT_EQ(Choose(At(0)), (TByteRange{8192, 1808}));
}

}  // namespace
}  // namespace orv
