/*
 * Derives a layout's block and sub-block sizes from the file size and computes counts, lengths and
 * offsets on demand from those three fields. The short tail of the file is confined to the last
 * block and its last sub-block. The queries read the sizes SetSize sets.
 */
#include "job/BlockLayout.h"

namespace orv {

namespace {
constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;
constexpr int64_t GiB = 1024 * MiB;

struct TSizeStep {
    int64_t minSize;
    int64_t blockSize;
};
// Larger files get larger blocks so the block bitmap stays small.
constexpr TSizeStep kSteps[] = {
    {8 * GiB, 2 * MiB},   {2 * GiB, 1 * MiB},    {512 * MiB, 512 * KiB}, {64 * MiB, 256 * KiB},
    {16 * MiB, 128 * KiB}, {4 * MiB, 64 * KiB}, {1 * MiB, 32 * KiB},    {256 * KiB, 16 * KiB},
    {64 * KiB, 8 * KiB},
};

int64_t CeilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }
}  // namespace

// Steps run from the largest minimum down, so the first match wins: a 100 MiB file passes 512 MiB
// and matches 64 MiB, giving 256 KiB blocks. Files under 64 KiB fall through to 4 KiB.
int64_t TBlockLayout::BlockSizeFor(int64_t size) {
    for (const TSizeStep& step : kSteps) {
        if (size >= step.minSize) return step.blockSize;
    }
    return 4 * KiB;
}

int64_t TBlockLayout::SubBlockSizeFor(int64_t block) {
    // The 256 KiB block of that example gets 16 KiB sub-blocks, 16 per block.
    if (block >= 128 * KiB) return 16 * KiB;
    if (block >= 32 * KiB) return 8 * KiB;
    return 4 * KiB;
}

bool TBlockLayout::SetSize(int64_t size) {
    if (size < -1 || size > kMaxFileSize) return false;
    fileSize = size;
    // An unknown size keeps the 4096-byte defaults, so BlockCount is 0 and the queries return 0.
    blockSize = size < 0 ? 4096 : BlockSizeFor(size);
    subBlockSize = size < 0 ? 4096 : SubBlockSizeFor(blockSize);
    return true;
}

int64_t TBlockLayout::BlockCount() const {
    return fileSize <= 0 ? 0 : CeilDiv(fileSize, blockSize);
}

int64_t TBlockLayout::BlockLength(int64_t block) const {
    int64_t count = BlockCount();
    if (block < 0 || block >= count) return 0;
    if (block + 1 < count) return blockSize;
    // Example: 5 MiB plus 10 KiB takes 64 KiB blocks, giving 81 blocks with a 10 KiB last one. A
    // remainder of 0 means the last block is full.
    int64_t rest = fileSize % blockSize;
    return rest == 0 ? blockSize : rest;
}

int64_t TBlockLayout::SubBlocksInBlock(int64_t block) const {
    int64_t count = BlockCount();
    if (block < 0 || block >= count) return 0;
    if (block + 1 < count) return SubBlocksPerFullBlock();
    // That 10 KiB last block with 8 KiB sub-blocks holds 2 sub-blocks.
    return CeilDiv(BlockLength(block), subBlockSize);
}

bool TBlockLayout::Contains(int64_t block, int64_t subBlock) const {
    return subBlock >= 0 && subBlock < SubBlocksInBlock(block);
}

int64_t TBlockLayout::SubBlockLength(int64_t block, int64_t subBlock) const {
    if (!Contains(block, subBlock)) return 0;
    int64_t end = SubBlockOffset(block, subBlock) + subBlockSize;
    // The second of those two is cut at the file end to 2 KiB.
    return end <= fileSize ? subBlockSize : fileSize - SubBlockOffset(block, subBlock);
}

int64_t TBlockLayout::SubBlockOffset(int64_t block, int64_t subBlock) const {
    return block * blockSize + subBlock * subBlockSize;
}

int64_t TBlockLayout::TotalSubBlocks() const {
    int64_t count = BlockCount();
    if (count == 0) return 0;
    return (count - 1) * SubBlocksPerFullBlock() + SubBlocksInBlock(count - 1);
}

TSubBlockIndex TBlockLayout::SubBlockAt(int64_t offset) const {
    // No range check is made; SubBlockRangeAt checks the offset before calling.
    return {offset / blockSize, (offset % blockSize) / subBlockSize};
}

TByteRange TBlockLayout::SubBlockRangeAt(int64_t offset) const {
    if (offset < 0 || offset >= fileSize) return {offset, 0};
    TSubBlockIndex at = SubBlockAt(offset);
    int64_t end = SubBlockOffset(at.block, at.subBlock) + SubBlockLength(at.block, at.subBlock);
    return {offset, end - offset};
}

}  // namespace orv
