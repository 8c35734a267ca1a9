/*
 * Checks how TBlockLayout splits a file into blocks and sub-blocks. SetSize picks both sizes from
 * the file size in steps, and the other queries turn indices into lengths and offsets, or offsets
 * into indices and byte ranges. A size of -1 counts as unknown: it takes the smallest sizes and
 * yields no blocks. Indices and offsets outside the file give zero lengths, false or nothing to
 * walk, never an error.
 */
#include "job/BlockLayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv {
namespace {

// int64_t keeps 8 GiB and kMaxFileSize from overflowing the arithmetic in the rows below.
constexpr int64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

// One row: a file size passed to SetSize and the block and sub-block sizes it must then hold.
struct TSizeCase {
    int64_t size;
    int64_t block;
    int64_t subBlock;
};

class BlockSizeTest : public testing::TestWithParam<TSizeCase> {};

TEST_P(BlockSizeTest, DerivesBlockAndSubBlockSize) {
    TBlockLayout layout;
    ASSERT_TRUE(layout.SetSize(GetParam().size));
    EXPECT_EQ(layout.blockSize, GetParam().block);
    EXPECT_EQ(layout.subBlockSize, GetParam().subBlock);
}

// Most thresholds are paired with the size one byte below them, which shows the step happens
// exactly at the threshold: 64 KiB - 1 keeps 4 KiB blocks, while 64 KiB moves to 8 KiB. Sub-blocks
// grow only at 1 MiB and 16 MiB. From 8 GiB up to kMaxFileSize the sizes stay at 2 MiB and 16 KiB.
// Unknown (-1) and empty (0) files both take the 4 KiB minimum.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, BlockSizeTest,
    testing::Values(TSizeCase{-1, 4 * KiB, 4 * KiB}, TSizeCase{0, 4 * KiB, 4 * KiB},
                    TSizeCase{64 * KiB - 1, 4 * KiB, 4 * KiB},
                    TSizeCase{64 * KiB, 8 * KiB, 4 * KiB}, TSizeCase{100 * KiB, 8 * KiB, 4 * KiB},
                    TSizeCase{256 * KiB, 16 * KiB, 4 * KiB}, TSizeCase{MiB - 1, 16 * KiB, 4 * KiB},
                    TSizeCase{MiB, 32 * KiB, 8 * KiB}, TSizeCase{4 * MiB, 64 * KiB, 8 * KiB},
                    TSizeCase{10 * MiB, 64 * KiB, 8 * KiB},
                    TSizeCase{16 * MiB, 128 * KiB, 16 * KiB},
                    TSizeCase{64 * MiB, 256 * KiB, 16 * KiB},
                    TSizeCase{512 * MiB, 512 * KiB, 16 * KiB},
                    TSizeCase{2 * GiB, 1 * MiB, 16 * KiB},
                    TSizeCase{8 * GiB - 1, 1 * MiB, 16 * KiB},
                    TSizeCase{8 * GiB, 2 * MiB, 16 * KiB},
                    TSizeCase{TBlockLayout::kMaxFileSize, 2 * MiB, 16 * KiB}));

// A layout that SetSize never touched counts as unknown size, so every count is 0 and even offset
// 0 gives an empty range.
TEST(BlockLayoutTest, UnknownSizeHasNoBlocks) {
    TBlockLayout layout;
    EXPECT_FALSE(layout.IsSizeKnown());
    EXPECT_EQ(layout.BlockCount(), 0);
    EXPECT_EQ(layout.TotalSubBlocks(), 0);
    EXPECT_EQ(layout.SubBlockRangeAt(0).length, 0);
}

// A refused SetSize leaves the earlier size in place. Only -1 is accepted below zero, and it
// brings the block size back down to 4096.
TEST(BlockLayoutTest, RefusesSizesItCannotStore) {
    TBlockLayout layout;
    ASSERT_TRUE(layout.SetSize(5000));
    EXPECT_FALSE(layout.SetSize(-2));
    EXPECT_FALSE(layout.SetSize(TBlockLayout::kMaxFileSize + 1));
    EXPECT_EQ(layout.fileSize, 5000);
    EXPECT_TRUE(layout.SetSize(-1));
    EXPECT_EQ(layout.blockSize, 4096);
}

// 100 KiB + 1000 bytes: twelve full 8 KiB blocks and a last block of 5096 bytes whose second
// sub-block is 1000 bytes long.
TEST(BlockLayoutTest, LastBlockAndSubBlockAreShort) {
    // Worked numbers: 103400 bytes hold 12 full 8192-byte blocks, or 98304 bytes, and leave 5096.
    // So there are 13 blocks, and 5096 splits into 4096 + 1000. The short sub-block still counts,
    // which gives 13 × 2 = 26 sub-blocks.
    TBlockLayout layout;
    ASSERT_TRUE(layout.SetSize(100 * KiB + 1000));
    EXPECT_EQ(layout.BlockCount(), 13);
    EXPECT_EQ(layout.BlockLength(11), 8192);
    EXPECT_EQ(layout.BlockLength(12), 5096);
    EXPECT_EQ(layout.SubBlocksInBlock(11), 2);
    EXPECT_EQ(layout.SubBlocksInBlock(12), 2);
    EXPECT_EQ(layout.SubBlockLength(12, 0), 4096);
    EXPECT_EQ(layout.SubBlockLength(12, 1), 1000);
    EXPECT_EQ(layout.TotalSubBlocks(), 26);
    EXPECT_EQ(layout.SubBlockOffset(12, 1), 12 * 8192 + 4096);
    // Any offset inside a sub-block maps to it. This one is the file's last byte, kSize - 1.
    EXPECT_EQ(layout.SubBlockAt(12 * 8192 + 4096 + 999), (TSubBlockIndex{12, 1}));
    EXPECT_EQ(layout.SubBlockRangeAt(12 * 8192 + 4096), (TByteRange{12 * 8192 + 4096, 1000}));
}

// The walk over a byte range visits every sub-block it touches, whole, and stops at the end
// of the file (a range running past it included).
TEST(BlockLayoutTest, WalkVisitsEveryTouchedSubBlockUpToTheEnd) {
    TBlockLayout layout;
    ASSERT_TRUE(layout.SetSize(100 * KiB + 1000));  // 8 KiB blocks, 4 KiB sub-blocks
    std::vector<TByteRange> seen;
    // The range runs from 90212, inside block 11's first sub-block, to 110212, past the file end
    // at 103400. The walk rounds down to the sub-block start and clips the last range at the file
    // end.
    layout.ForEachSubBlock(11 * 8192 + 100, 20000, [&](TSubBlockIndex index, TByteRange range) {
        EXPECT_EQ(range.start, layout.SubBlockOffset(index.block, index.subBlock));
        seen.push_back(range);
    });
    EXPECT_EQ(seen, (std::vector<TByteRange>{{11 * 8192, 4096},
                                             {11 * 8192 + 4096, 4096},
                                             {12 * 8192, 4096},
                                             {12 * 8192 + 4096, 1000}}));
    int calls = 0;
    // A walk that starts at the file size touches no sub-block, whatever its length.
    layout.ForEachSubBlock(layout.fileSize, 10, [&](TSubBlockIndex, TByteRange) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// 65536 bytes are exactly 8 blocks of 8192, so the last block and its last sub-block are full
// length.
TEST(BlockLayoutTest, ExactMultipleHasNoShortPieces) {
    TBlockLayout layout;
    ASSERT_TRUE(layout.SetSize(64 * KiB));
    EXPECT_EQ(layout.BlockCount(), 8);
    EXPECT_EQ(layout.BlockLength(7), 8192);
    EXPECT_EQ(layout.SubBlockLength(7, 1), 4096);
    EXPECT_EQ(layout.TotalSubBlocks(), 16);
}

TEST(BlockLayoutTest, OutOfRangeIndicesGiveNothing) {
    TBlockLayout layout;
    // 10000 = 2 × 4096 + 1808. Each block is one sub-block long, so block 2 has only sub-block 0
    // and block 3 does not exist.
    ASSERT_TRUE(layout.SetSize(10000));  // blocks and sub-blocks of 4 KiB, 3 blocks
    EXPECT_FALSE(layout.Contains(3, 0));
    EXPECT_FALSE(layout.Contains(0, 1));
    EXPECT_FALSE(layout.Contains(-1, 0));
    EXPECT_EQ(layout.BlockLength(3), 0);
    EXPECT_EQ(layout.SubBlockLength(2, 1), 0);
    // An offset at the file size, or below zero, lies in no sub-block and gives an empty range.
    EXPECT_EQ(layout.SubBlockRangeAt(10000).length, 0);
    EXPECT_EQ(layout.SubBlockRangeAt(-5).length, 0);
}

TEST(BlockLayoutTest, UnalignedOffsetGivesRestOfItsSubBlock) {
    TBlockLayout layout;
    ASSERT_TRUE(layout.SetSize(10000));
    // 5000 lies in block 1 (4096 to 8191), which is full length here, so the range runs up to
    // 8192: 3192 bytes.
    EXPECT_EQ(layout.SubBlockRangeAt(5000), (TByteRange{5000, 3192}));
}

}  // namespace
}  // namespace orv
