#pragma once
// Geometry of a download: how a file of known size is cut into blocks, and each block into
// sub-blocks. Sub-blocks are what a connection fetches in one piece; blocks are what the
// state file remembers. Block b starts at b * blockSize, sub-block (b, s) at
// b * blockSize + s * subBlockSize; only the last block and its last sub-block may be short.
#include <cstdint>

#include "job/ByteRange.h"

namespace orv {

struct TSubBlockIndex {
    int64_t block = 0;
    int64_t subBlock = 0;
    bool operator==(const TSubBlockIndex&) const = default;
};

struct TBlockLayout {
    // The state file stores the block count as a signed 32-bit number, so no layout may hold
    // more blocks than that; sizes beyond are refused by SetSize.
    static constexpr int64_t kMaxBlocks = 0x7FFFFFFF;
    static constexpr int64_t kMaxFileSize = kMaxBlocks * (int64_t{2} << 20);

    int64_t fileSize = -1;  // -1 while unknown
    int64_t blockSize = 4096;
    int64_t subBlockSize = 4096;

    // Takes a size (-1 = unknown again) and derives the block and sub-block sizes from it.
    // Returns false, changing nothing, for a size below -1 or above kMaxFileSize.
    bool SetSize(int64_t size);
    bool IsSizeKnown() const { return fileSize >= 0; }

    // Block sizes chosen for a file of the given size, and sub-block size for a block size.
    static int64_t BlockSizeFor(int64_t size);
    static int64_t SubBlockSizeFor(int64_t blockSize);

    // All of the following expect a known size and indices inside the layout (callers check
    // with Contains); they return 0 for anything else rather than a wrong geometry.
    int64_t BlockCount() const;
    int64_t BlockLength(int64_t block) const;
    int64_t SubBlocksInBlock(int64_t block) const;
    int64_t SubBlocksPerFullBlock() const { return blockSize / subBlockSize; }
    int64_t SubBlockLength(int64_t block, int64_t subBlock) const;
    int64_t SubBlockOffset(int64_t block, int64_t subBlock) const;
    int64_t TotalSubBlocks() const;
    bool Contains(int64_t block, int64_t subBlock) const;

    // The sub-block holding a byte offset (0 <= offset < fileSize).
    TSubBlockIndex SubBlockAt(int64_t offset) const;
    // The range from offset to the end of the sub-block holding it: a whole sub-block when
    // offset is sub-block aligned. Empty (length 0) for an offset outside the file.
    TByteRange SubBlockRangeAt(int64_t offset) const;
    // Calls visit(index, range) for each sub-block touched by [offset, offset + length), in
    // order; range is the whole sub-block.
    template <typename Visit>
    void ForEachSubBlock(int64_t offset, int64_t length, Visit visit) const {
        const int64_t stop = offset + length < fileSize ? offset + length : fileSize;
        for (int64_t cursor = offset; cursor >= 0 && cursor < stop;) {
            const TSubBlockIndex index = SubBlockAt(cursor);
            const TByteRange range{SubBlockOffset(index.block, index.subBlock),
                                   SubBlockLength(index.block, index.subBlock)};
            if (range.length <= 0) return;
            visit(index, range);
            cursor = range.start + range.length;
        }
    }

    bool operator==(const TBlockLayout&) const = default;
};

}  // namespace orv
