/*
 * Implements the two-level completion map: one bit per block in m_blockBits, and a vector of
 * sub-block flags in m_partial for blocks that are partly done. MarkSubBlock moves a block from
 * missing to partial to complete and keeps the byte, block and sub-block counters in step.
 * Deserialize instead rebuilds the counters from the bits through RecountFromBlockBits. The
 * missing-range queries walk blocks in file order through ForEachMissingRun. The partial stored
 * form is read after the block form, which clears the entries.
 */
#include "job/BlockMap.h"

#include <algorithm>
#include <bit>

namespace orv {

namespace {
// Index 0 of a byte is its most significant bit: index 0 gives 0x80, index 9 gives 0x40 in the
// second byte.
uint8_t Mask(int64_t index) { return static_cast<uint8_t>(0x80u >> (index % 8)); }
// Rounds up: 81 blocks need 11 bytes.
size_t BitBytes(int64_t bits) { return static_cast<size_t>((bits + 7) / 8); }
}  // namespace

CBlockMap::CBlockMap(const TBlockLayout* layout) : m_layout(layout) { Reset(); }

void CBlockMap::Reset() {
    m_downloadedBytes = 0;
    m_completeBlocks = 0;
    m_completeSubBlocks = 0;
    m_partial.clear();
    // The vector is sized from the layout's block count at this moment, with every bit clear.
    m_blockBits.assign(BitBytes(m_layout->BlockCount()), 0);
}

bool CBlockMap::HasBlock(int64_t block) const {
    // The size check also refuses blocks the bit vector was not sized for, in case the layout grew
    // since.
    return block >= 0 && block < m_layout->BlockCount() &&
           static_cast<size_t>(block / 8) < m_blockBits.size();
}

bool CBlockMap::IsBlockComplete(int64_t block) const {
    return HasBlock(block) && (m_blockBits[block / 8] & Mask(block)) != 0;
}

void CBlockMap::SetBlockBit(int64_t block, bool value) {
    if (value)
        m_blockBits[block / 8] |= Mask(block);
    else
        m_blockBits[block / 8] &= static_cast<uint8_t>(~Mask(block));
}

void CBlockMap::ClearBlock(int64_t block) {
    // Only a complete block is subtracted, so clearing a block twice subtracts once.
    if (!IsBlockComplete(block)) return;
    m_completeBlocks -= 1;
    m_completeSubBlocks -= m_layout->SubBlocksInBlock(block);
    m_downloadedBytes -= m_layout->BlockLength(block);
    SetBlockBit(block, false);
}

bool CBlockMap::SubBlockBit(int64_t block, int64_t subBlock) const {
    auto it = m_partial.find(block);
    return it != m_partial.end() && it->second[static_cast<size_t>(subBlock)];
}

bool CBlockMap::IsSubBlockComplete(int64_t block, int64_t subBlock) const {
    if (!HasBlock(block) || !m_layout->Contains(block, subBlock)) return false;
    return IsBlockComplete(block) || SubBlockBit(block, subBlock);
}

void CBlockMap::MarkSubBlock(int64_t block, int64_t subBlock) {
    if (!HasBlock(block) || !m_layout->Contains(block, subBlock)) return;
    if (IsSubBlockComplete(block, subBlock)) return;
    m_downloadedBytes += m_layout->SubBlockLength(block, subBlock);
    m_completeSubBlocks += 1;
    auto partial = m_partial.find(block);
    // The first sub-block of a block creates its entry, sized to that block's own sub-block count,
    // so a short last block gets fewer flags.
    if (partial == m_partial.end()) {
        const int64_t count = m_layout->SubBlocksInBlock(block);
        if (count == 1) {  // small files have only such blocks: nothing to keep track of
            SetBlockBit(block, true);
            m_completeBlocks += 1;
            return;
        }
        partial = m_partial.emplace(block, std::vector<bool>(static_cast<size_t>(count))).first;
    }
    std::vector<bool>& bits = partial->second;
    bits[static_cast<size_t>(subBlock)] = true;
    // The block stays partial while any flag is clear. The last flag drops the entry and sets the
    // block bit, so a completed block leaves no entry behind.
    if (std::find(bits.begin(), bits.end(), false) != bits.end()) return;
    m_partial.erase(block);
    SetBlockBit(block, true);
    m_completeBlocks += 1;
}

int64_t CBlockMap::GetMissingSubBlocks() const {
    return m_layout->TotalSubBlocks() - m_completeSubBlocks;
}

int64_t CBlockMap::GetMissingBlocks() const { return m_layout->BlockCount() - m_completeBlocks; }

// Calls visit(start, length) for each maximal run of missing bytes, in file order.
template <typename Visit>
void CBlockMap::ForEachMissingRun(Visit visit) const {
    int64_t runStart = -1;
    // A run opens at the first missing piece and closes at the next complete one. Example with 64
    // KiB blocks: block 0 complete, block 1 missing, block 2 partial with sub-block 0 done. The
    // run opens at 65536 and closes at 131072, giving visit(65536, 65536).
    auto piece = [&](int64_t offset, bool complete) {
        if (!complete && runStart < 0) runStart = offset;
        if (complete && runStart >= 0) {
            visit(runStart, offset - runStart);
            runStart = -1;
        }
    };
    const int64_t blocks = m_layout->BlockCount();
    for (int64_t b = 0; b < blocks; ++b) {
        // Whole bytes of complete blocks are common in a resumed download: skip them fast.
        if (b % 8 == 0 && b + 8 <= blocks && HasBlock(b + 7) && m_blockBits[b / 8] == 0xFF) {
            // Reporting the first of the eight blocks is enough: it closes any open run at their
            // start, and the next piece lies past them.
            piece(b * m_layout->blockSize, true);
            b += 7;
            continue;
        }
        auto entry = m_partial.find(b);
        if (entry == m_partial.end()) {
            // A block without an entry is wholly complete or wholly missing, so one piece stands
            // for it.
            piece(b * m_layout->blockSize, IsBlockComplete(b));
            continue;
        }
        for (size_t s = 0; s < entry->second.size(); ++s)
            piece(m_layout->SubBlockOffset(b, static_cast<int64_t>(s)), entry->second[s]);
    }
    // A run still open at the end reaches the file end, which also trims it to a short last block.
    if (runStart >= 0) visit(runStart, m_layout->fileSize - runStart);
}

void CBlockMap::GetMissingRanges(std::vector<TByteRange>& out) const {
    out.clear();
    // With nothing missing, the list is left empty without walking the blocks.
    if (GetMissingSubBlocks() == 0) return;
    ForEachMissingRun([&](int64_t start, int64_t length) { out.push_back({start, length}); });
    std::stable_sort(out.begin(), out.end(),
                     [](const TByteRange& a, const TByteRange& b) { return a.length > b.length; });
}

bool CBlockMap::FindFirstMissing(int64_t& block, int64_t& subBlock) const {
    if (GetMissingSubBlocks() == 0) return false;
    const int64_t blocks = m_layout->BlockCount();
    for (int64_t b = 0; b < blocks; ++b) {
        if (IsBlockComplete(b)) continue;
        block = b;
        subBlock = 0;
        auto entry = m_partial.find(b);
        if (entry != m_partial.end()) {
            auto it = std::find(entry->second.begin(), entry->second.end(), false);
            // With no entry the block is wholly missing and sub-block 0 is first; with an entry,
            // the first clear flag is returned.
            subBlock = it - entry->second.begin();
        }
        return true;
    }
    return false;
}

bool CBlockMap::FindLargestGap(int64_t& start, int64_t& length) const {
    if (GetMissingSubBlocks() == 0) return false;
    // A length of -1 lets the first run win whatever its size; the strict comparison keeps the
    // earliest of equal runs.
    TByteRange best{0, -1};
    ForEachMissingRun([&](int64_t s, int64_t l) {
        if (l > best.length) best = {s, l};
    });
    start = best.start;
    length = best.length;
    return best.length >= 0;
}

CBlockMap CBlockMap::CloneFor(const TBlockLayout* layout) const {
    // Bits, partial entries and counters are copied; only the layout pointer changes.
    CBlockMap copy = *this;
    copy.m_layout = layout;
    return copy;
}

std::string CBlockMap::Serialize() const {
    const uint32_t count = static_cast<uint32_t>(m_layout->BlockCount());
    std::string out;
    out.reserve(4 + m_blockBits.size());
    // The block count is written low byte first: 81 becomes 0x51, 0, 0, 0.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((count >> (8 * i)) & 0xFF));
    out.append(reinterpret_cast<const char*>(m_blockBits.data()), m_blockBits.size());
    return out;
}

bool CBlockMap::Deserialize(std::string_view bytes) {
    if (bytes.size() < 4) return false;
    uint32_t count = 0;
    for (int i = 0; i < 4; ++i) count |= uint32_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
    const int64_t blocks = m_layout->BlockCount();
    // Bytes past the bit bytes are ignored. All checks run before anything is assigned, so a
    // failure leaves the map unchanged.
    if (int64_t{count} != blocks || bytes.size() - 4 < BitBytes(blocks)) return false;
    m_blockBits.assign(bytes.begin() + 4, bytes.begin() + 4 + BitBytes(blocks));
    // Clears padding bits past the last block so they are not counted. With 83 blocks, 83 % 8 = 3
    // and 0xFF00 >> 3 = 0x1FE0, whose low byte 0xE0 keeps the top three bits.
    if (blocks % 8 != 0) m_blockBits.back() &= static_cast<uint8_t>(0xFF00u >> (blocks % 8));
    m_partial.clear();
    RecountFromBlockBits();
    return true;
}

std::string CBlockMap::SerializePartial() const {
    std::string out;
    // std::map iterates in ascending index order, which DeserializePartial requires.
    for (const auto& [block, bits] : m_partial) {
        // An entry with no flag set is skipped, since it records nothing downloaded.
        if (std::find(bits.begin(), bits.end(), true) == bits.end()) continue;
        const uint32_t index = static_cast<uint32_t>(block);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((index >> (8 * i)) & 0xFF));
        std::string bytes(BitBytes(static_cast<int64_t>(bits.size())), '\0');
        for (size_t s = 0; s < bits.size(); ++s)
            if (bits[s]) bytes[s / 8] = static_cast<char>(bytes[s / 8] | Mask(static_cast<int64_t>(s)));
        out += bytes;
    }
    return out;
}

bool CBlockMap::DeserializePartial(std::string_view bytes) {
    std::vector<std::pair<int64_t, int64_t>> marks;  // (block, sub-block)
    int64_t previous = -1;
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) return false;
        uint32_t index = 0;
        for (int i = 0; i < 4; ++i)
            index |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
        at += 4;
        const int64_t block = index;
        // Indices must rise strictly, so a repeated block is refused as well.
        if (block <= previous || !HasBlock(block) || IsBlockComplete(block)) return false;
        previous = block;
        const int64_t count = m_layout->SubBlocksInBlock(block);
        // The width is not stored; it follows from the layout's sub-block count for the block, so
        // 2 sub-blocks take 1 byte.
        const size_t width = BitBytes(count);
        if (bytes.size() - at < width) return false;
        for (int64_t s = 0; s < static_cast<int64_t>(width) * 8; ++s) {
            if ((static_cast<uint8_t>(bytes[at + static_cast<size_t>(s / 8)]) & Mask(s)) == 0)
                continue;
            // A set padding bit past the last sub-block makes the input malformed.
            if (s >= count) return false;
            marks.emplace_back(block, s);
        }
        at += width;
    }
    // Marks are applied only after the whole input has passed, so a failure anywhere changes
    // nothing.
    for (const auto& [block, subBlock] : marks) MarkSubBlock(block, subBlock);
    return true;
}

void CBlockMap::RecountFromBlockBits() {
    m_completeBlocks = 0;
    for (uint8_t byte : m_blockBits) m_completeBlocks += std::popcount(byte);
    const int64_t last = m_layout->BlockCount() - 1;
    const int64_t perBlock = m_layout->SubBlocksPerFullBlock();
    // Each complete block counts as full except a short last one, which adds its own sub-block
    // count and length. Example: 81 complete 64 KiB blocks with a 10 KiB last block of 2
    // sub-blocks, 8 per full block, give 2 + 80 * 8 = 642 sub-blocks and 10 KiB + 80 * 64 KiB.
    if (m_completeBlocks > 0 && IsBlockComplete(last) &&
        m_layout->BlockLength(last) < m_layout->blockSize) {
        m_completeSubBlocks = m_layout->SubBlocksInBlock(last) + (m_completeBlocks - 1) * perBlock;
        m_downloadedBytes =
            m_layout->BlockLength(last) + (m_completeBlocks - 1) * m_layout->blockSize;
        return;
    }
    // When the last block is full or not complete, each complete block adds a full block's
    // sub-blocks and bytes.
    m_completeSubBlocks = m_completeBlocks * perBlock;
    m_downloadedBytes = m_completeBlocks * m_layout->blockSize;
}

}  // namespace orv
