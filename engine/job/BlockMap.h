#pragma once
// CBlockMap: which sub-blocks of a download are in the output, kept on two levels so that a
// large file costs one bit per block. A block is complete (its bit set, no entry), partly
// downloaded (bit clear, an entry with at least one sub-bit set) or missing (bit clear, no
// entry). Counters of downloaded bytes, complete blocks and complete sub-blocks are kept in
// step with the bits.
//
// The map reads its geometry from a TBlockLayout it does not own; the layout must outlive the
// map and keep its size while the map is in use (the map is sized when it is made, on Reset and
// on Deserialize). Indices outside the layout are ignored: queries answer false, changes do
// nothing. Used on one thread; no locking.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "job/BlockLayout.h"
#include "job/ByteRange.h"

namespace orv {

class CBlockMap {
public:
    explicit CBlockMap(const TBlockLayout* layout);

    bool IsBlockComplete(int64_t block) const;
    // Turns a complete block back into a missing one (its partial entry, if any, is kept).
    void ClearBlock(int64_t block);
    bool IsSubBlockComplete(int64_t block, int64_t subBlock) const;
    // Marks one sub-block complete; marking it again changes nothing.
    void MarkSubBlock(int64_t block, int64_t subBlock);
    // Maximal runs of missing bytes, longest first (equal lengths keep file order).
    void GetMissingRanges(std::vector<TByteRange>& out) const;
    // Forgets everything downloaded and re-sizes to the layout.
    void Reset();
    int64_t GetDownloadedBytes() const { return m_downloadedBytes; }
    int64_t GetMissingSubBlocks() const;
    int64_t GetMissingBlocks() const;
    int64_t GetCompleteBlocks() const { return m_completeBlocks; }
    // First missing sub-block in file order; false when nothing is missing.
    bool FindFirstMissing(int64_t& block, int64_t& subBlock) const;
    // Longest run of missing bytes (the first of equal ones); false when nothing is missing.
    bool FindLargestGap(int64_t& start, int64_t& length) const;
    // A copy that reads the same layout.
    CBlockMap Clone() const { return *this; }
    // A copy that reads another layout of the same geometry (e.g. the task's own).
    CBlockMap CloneFor(const TBlockLayout* layout) const;

    // The stored form: block count as 32-bit little-endian, then the block bits, most
    // significant bit of each byte first. Partly downloaded blocks are stored apart
    // (SerializePartial), so the block bits read the same with or without them.
    std::string Serialize() const;
    // Replaces the content with a stored form. Fails, changing nothing, when the bytes are
    // short or their block count is not the layout's (they belong to another file).
    bool Deserialize(std::string_view bytes);
    // The partly downloaded blocks, in block order: each as its index (32-bit little-endian)
    // and its sub-block bits (most significant bit of each byte first, as many bytes as its
    // sub-blocks need). Empty when there are none. Without them a stop would throw away
    // every sub-block of the blocks its connections were in the middle of.
    std::string SerializePartial() const;
    // Adds what a stored form of partly downloaded blocks names (after Deserialize). Fails,
    // changing nothing, on anything malformed: a short entry, an index outside the layout,
    // indices out of order, a block already complete, bits past its last sub-block.
    bool DeserializePartial(std::string_view bytes);

private:
    bool HasBlock(int64_t block) const;
    void SetBlockBit(int64_t block, bool value);
    bool SubBlockBit(int64_t block, int64_t subBlock) const;
    void RecountFromBlockBits();
    template <typename Visit>
    void ForEachMissingRun(Visit visit) const;

    int64_t m_downloadedBytes = 0;
    int64_t m_completeBlocks = 0;
    int64_t m_completeSubBlocks = 0;
    std::vector<uint8_t> m_blockBits;
    std::map<int64_t, std::vector<bool>> m_partial;
    const TBlockLayout* m_layout;
};

}  // namespace orv
