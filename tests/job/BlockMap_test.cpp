/*
 * Checks CBlockMap, which records which sub-blocks of a sized TBlockLayout are downloaded. From
 * those marks it counts bytes and missing pieces, and it lists the gaps as byte ranges, longest
 * first. Its state is saved in two records: Serialize keeps one bit per complete block, and
 * SerializePartial keeps the partly done blocks with their sub-block bits. Deserialize followed by
 * DeserializePartial restores the full state. Marks outside the layout are ignored, and a refused
 * record leaves the map as it was. The map takes its geometry from the layout on Reset, so the
 * layout must be sized first.
 */
#include "job/BlockMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

// 100 KiB + 1000 bytes: 13 blocks of 8 KiB (the last 5096 bytes), sub-blocks of 4 KiB, 26
// sub-blocks, the very last one 1000 bytes long.
constexpr int64_t kSize = 100 * 1024 + 1000;

class BlockMapTest : public testing::Test {
protected:
    // The layout is declared before the map, so &layout is valid when the map is built. At that
    // point the layout is still unsized, and Reset makes the map take the 13 blocks.
    BlockMapTest() {
        layout.SetSize(kSize);
        map.Reset();  // made before the layout had its size
    }
    // Marks every sub-block of each listed block, including block 12's short one, so each listed
    // block becomes complete.
    void MarkBlocks(std::initializer_list<int64_t> blocks) {
        for (int64_t b : blocks)
            for (int64_t s = 0; s < layout.SubBlocksInBlock(b); ++s) map.MarkSubBlock(b, s);
    }
    // Keeps the ranges in the order GetMissingRanges produces them, since the tests check that
    // order.
    std::vector<TByteRange> Missing() const {
        std::vector<TByteRange> out;
        map.GetMissingRanges(out);
        return out;
    }

    TBlockLayout layout;
    CBlockMap map{&layout};
};

// With nothing marked, one range covers the whole file and every one of the 26 sub-blocks is
// missing.
TEST_F(BlockMapTest, FreshMapMissesEverything) {
    EXPECT_EQ(map.GetDownloadedBytes(), 0);
    EXPECT_EQ(map.GetMissingSubBlocks(), 26);
    EXPECT_EQ(map.GetMissingBlocks(), 13);
    EXPECT_EQ(Missing(), (std::vector<TByteRange>{{0, kSize}}));
}

// Marking the same sub-block twice adds its 4096 bytes once. A block becomes complete only when
// both of its sub-blocks are marked.
TEST_F(BlockMapTest, MarkingIsCountedOnceAndCompletesBlocks) {
    map.MarkSubBlock(3, 1);
    map.MarkSubBlock(3, 1);
    EXPECT_EQ(map.GetDownloadedBytes(), 4096);
    EXPECT_FALSE(map.IsBlockComplete(3));
    EXPECT_TRUE(map.IsSubBlockComplete(3, 1));
    EXPECT_FALSE(map.IsSubBlockComplete(3, 0));
    map.MarkSubBlock(3, 0);
    EXPECT_TRUE(map.IsBlockComplete(3));
    EXPECT_EQ(map.GetMissingBlocks(), 12);
    EXPECT_EQ(map.GetMissingSubBlocks(), 24);
}

// A short sub-block adds only its own length: 1000, then 4096 more, for block 12's 5096.
TEST_F(BlockMapTest, ShortLastSubBlockAddsOnlyItsLength) {
    map.MarkSubBlock(12, 1);
    EXPECT_EQ(map.GetDownloadedBytes(), 1000);
    map.MarkSubBlock(12, 0);
    EXPECT_TRUE(map.IsBlockComplete(12));
    EXPECT_EQ(map.GetDownloadedBytes(), 5096);
}

TEST_F(BlockMapTest, IndicesOutsideTheLayoutAreIgnored) {
    map.MarkSubBlock(13, 0);
    map.MarkSubBlock(0, 2);
    map.MarkSubBlock(-1, 0);
    // ClearBlock outside the layout is ignored, just as an out-of-range mark is.
    map.ClearBlock(99);
    EXPECT_EQ(map.GetDownloadedBytes(), 0);
    EXPECT_FALSE(map.IsSubBlockComplete(13, 0));
    EXPECT_FALSE(map.IsBlockComplete(-1));
}

// ClearBlock takes back every sub-block of a complete block. For block 2, which holds only (2,0),
// it does nothing, so 4096 bytes remain and 25 of 26 sub-blocks are missing.
TEST_F(BlockMapTest, ClearBlockUndoesACompleteBlockOnly) {
    MarkBlocks({12});
    map.MarkSubBlock(2, 0);
    map.ClearBlock(12);
    map.ClearBlock(2);  // partly downloaded: unchanged
    EXPECT_FALSE(map.IsBlockComplete(12));
    EXPECT_EQ(map.GetDownloadedBytes(), 4096);
    EXPECT_EQ(map.GetMissingSubBlocks(), 25);
}

TEST_F(BlockMapTest, MissingRangesAreMaximalRunsLongestFirst) {
    // The gaps left are (1,0), blocks 2-4, and blocks 6-11 with (12,0). Each TByteRange is a start
    // and a length, and they are sorted by length: 53248, then 24576, then 4096.
    MarkBlocks({0, 5});
    map.MarkSubBlock(1, 1);   // block 1 partly: its first sub-block is a run of its own
    map.MarkSubBlock(12, 1);  // the short tail is complete, so the last run ends at block 12
    EXPECT_EQ(Missing(), (std::vector<TByteRange>{
                             {6 * 8192, 6 * 8192 + 4096},  // blocks 6-11 and sub-block (12,0)
                             {2 * 8192, 3 * 8192},         // blocks 2-4
                             {8192, 4096},                 // sub-block (1,0)
                         }));
    // FindLargestGap returns the longest run, the same one that heads the list.
    int64_t start = 0, length = 0;
    ASSERT_TRUE(map.FindLargestGap(start, length));
    EXPECT_EQ(start, 6 * 8192);
    EXPECT_EQ(length, 6 * 8192 + 4096);
}

// The last run is cut at the file size, so block 12 gives 5096 bytes, not a full 8192.
TEST_F(BlockMapTest, RunOpenAtTheEndEndsAtTheFileSize) {
    MarkBlocks({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    EXPECT_EQ(Missing(), (std::vector<TByteRange>{{12 * 8192, 5096}}));
}

// Blocks 0 and 2 leave two runs of 8192. The tie keeps the lower offset first.
TEST_F(BlockMapTest, EqualRunsKeepFileOrder) {
    MarkBlocks({1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    EXPECT_EQ(Missing(), (std::vector<TByteRange>{{0, 8192}, {2 * 8192, 8192}}));
}

// FindFirstMissing scans in file order down to sub-block level. With block 0 and (1,0) marked, the
// first gap is (1,1).
TEST_F(BlockMapTest, FindFirstMissing) {
    int64_t block = -1, sub = -1;
    ASSERT_TRUE(map.FindFirstMissing(block, sub));
    EXPECT_EQ(block, 0);
    EXPECT_EQ(sub, 0);
    MarkBlocks({0});
    map.MarkSubBlock(1, 0);
    ASSERT_TRUE(map.FindFirstMissing(block, sub));
    EXPECT_EQ(block, 1);
    EXPECT_EQ(sub, 1);
}

// Once every block is marked, downloaded bytes equal the file size and both finders return false.
TEST_F(BlockMapTest, CompleteMapHasNothingToFind) {
    MarkBlocks({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    EXPECT_EQ(map.GetDownloadedBytes(), kSize);
    EXPECT_EQ(map.GetMissingSubBlocks(), 0);
    EXPECT_TRUE(Missing().empty());
    int64_t a = 0, b = 0;
    EXPECT_FALSE(map.FindFirstMissing(a, b));
    EXPECT_FALSE(map.FindLargestGap(a, b));
}

// Clone gives a map with its own marks, so marking the copy leaves the original at 0 bytes.
TEST_F(BlockMapTest, CloneIsIndependent) {
    CBlockMap copy = map.Clone();
    copy.MarkSubBlock(0, 0);
    EXPECT_EQ(map.GetDownloadedBytes(), 0);
    EXPECT_EQ(copy.GetDownloadedBytes(), 4096);
}

// Reset drops complete blocks and partial marks alike, back to all 26 sub-blocks missing.
TEST_F(BlockMapTest, ResetForgetsEverything) {
    MarkBlocks({0, 12});
    map.MarkSubBlock(4, 0);
    map.Reset();
    EXPECT_EQ(map.GetDownloadedBytes(), 0);
    EXPECT_EQ(map.GetMissingSubBlocks(), 26);
    EXPECT_FALSE(map.IsSubBlockComplete(4, 0));
}

// The record is a four-byte block count, lowest byte first, followed by one bit per complete
// block, starting at the top bit of the first byte. Block 3 is only partly done, so it leaves no
// bit here.
TEST_F(BlockMapTest, SerializeStoresCountAndBlockBitsMostSignificantFirst) {
    MarkBlocks({0, 9, 12});
    map.MarkSubBlock(3, 0);  // partial blocks are stored apart
    EXPECT_EQ(map.Serialize(), std::string("\x0d\x00\x00\x00\x80\x48", 6));
}

TEST_F(BlockMapTest, RoundTripKeepsCompleteBlocksAndTheSubBlocksOfPartialOnes) {
    MarkBlocks({0, 9, 12});
    map.MarkSubBlock(3, 0);
    map.MarkSubBlock(12 - 1, 1);
    // Each partial record is a four-byte block index followed by a byte of sub-block bits from the
    // top bit: block 3 has its first sub-block, block 11 its second. Complete blocks are left out,
    // and the records go in ascending block order.
    EXPECT_EQ(map.SerializePartial(), std::string("\x03\x00\x00\x00\x80"
                                                  "\x0b\x00\x00\x00\x40", 10));
    CBlockMap restored(&layout);
    // Deserialize alone restores only blocks 0, 9 and 12: 8192 + 8192 + 5096 bytes.
    ASSERT_TRUE(restored.Deserialize(map.Serialize()));
    // The block bits alone drop what partial blocks hold; their record brings it back.
    EXPECT_FALSE(restored.IsSubBlockComplete(3, 0));
    EXPECT_EQ(restored.GetDownloadedBytes(), 2 * 8192 + 5096);
    ASSERT_TRUE(restored.DeserializePartial(map.SerializePartial()));
    EXPECT_TRUE(restored.IsBlockComplete(0));
    EXPECT_TRUE(restored.IsBlockComplete(9));
    EXPECT_TRUE(restored.IsBlockComplete(12));
    EXPECT_TRUE(restored.IsSubBlockComplete(3, 0));
    EXPECT_FALSE(restored.IsSubBlockComplete(3, 1));
    EXPECT_TRUE(restored.IsSubBlockComplete(11, 1));
    EXPECT_EQ(restored.GetDownloadedBytes(), map.GetDownloadedBytes());
    EXPECT_EQ(restored.GetMissingSubBlocks(), map.GetMissingSubBlocks());
    // A map with no partly done block produces an empty partial record.
    EXPECT_EQ(CBlockMap(&layout).SerializePartial(), "");
}

TEST_F(BlockMapTest, DeserializePartialRefusesBadInputAndKeepsItsState) {
    MarkBlocks({2});
    // Each input is refused as a whole: a truncated index or missing bits, a block outside the
    // layout, a block that is already complete, a bit for a sub-block the block lacks, or indices
    // out of ascending order.
    const std::string bad[] = {
        std::string("\x03\x00\x00", 3),                       // short index
        std::string("\x03\x00\x00\x00", 4),                   // bits missing
        std::string("\x0d\x00\x00\x00\x80", 5),               // no block 13
        std::string("\x02\x00\x00\x00\x80", 5),               // block 2 is complete
        std::string("\x03\x00\x00\x00\x20", 5),               // block 3 has two sub-blocks
        std::string("\x04\x00\x00\x00\x80\x03\x00\x00\x00\x80", 10),  // out of order
    };
    for (const std::string& bytes : bad) {
        EXPECT_FALSE(map.DeserializePartial(bytes)) << testing::PrintToString(bytes);
        // After each refusal the map still holds only block 2's 8192 bytes, so no record applies
        // part of itself before failing.
        EXPECT_EQ(map.GetDownloadedBytes(), 8192);
    }
    // An empty partial record is accepted and adds nothing.
    EXPECT_TRUE(map.DeserializePartial(""));
}

TEST_F(BlockMapTest, RoundTripOfFullLengthBlocks) {
    MarkBlocks({1, 2});
    // Two full blocks come back as 16384 bytes, leaving 26 - 4 = 22 sub-blocks missing.
    CBlockMap restored(&layout);
    ASSERT_TRUE(restored.Deserialize(map.Serialize()));
    EXPECT_EQ(restored.GetDownloadedBytes(), 2 * 8192);
    EXPECT_EQ(restored.GetMissingSubBlocks(), 22);
}

TEST_F(BlockMapTest, DeserializeClearsBitsBeyondTheBlockCount) {
    // The count matches the layout's 13 blocks. The second bits byte sets positions 8 to 15, and
    // only 8 to 12 are real blocks.
    ASSERT_TRUE(map.Deserialize(std::string("\x0d\x00\x00\x00\x00\xFF", 6)));
    EXPECT_EQ(map.GetCompleteBlocks(), 5);  // blocks 8-12; the three pad bits are dropped
    EXPECT_EQ(map.GetDownloadedBytes(), 4 * 8192 + 5096);
}

TEST_F(BlockMapTest, DeserializeRefusesBadInputAndKeepsItsState) {
    MarkBlocks({2});
    // Refused here: an empty record, a short count, too few bit bytes for 13 blocks, a count that
    // differs from the layout's block count, and a huge count.
    const std::string bad[] = {
        "", std::string("\x0d\x00\x00", 3),
        std::string("\x0d\x00\x00\x00\xFF", 5),          // one byte of bits missing
        std::string("\x0c\x00\x00\x00\xFF\xFF", 6),      // another file's block count
        std::string("\xFF\xFF\xFF\xFF\xFF\xFF", 6),
    };
    for (const std::string& bytes : bad) {
        EXPECT_FALSE(map.Deserialize(bytes)) << testing::PrintToString(bytes);
        EXPECT_EQ(map.GetDownloadedBytes(), 8192);
    }
}

// An empty file has no blocks, so its record is only a block count of zero, with no bit bytes, and
// that record reads back.
TEST(BlockMapEmptyFileTest, ZeroSizeHasNothingMissing) {
    TBlockLayout layout;
    layout.SetSize(0);
    CBlockMap map(&layout);
    EXPECT_EQ(map.GetMissingSubBlocks(), 0);
    EXPECT_EQ(map.Serialize(), std::string(4, '\0'));
    EXPECT_TRUE(map.Deserialize(std::string(4, '\0')));
}

}  // namespace
}  // namespace orv
