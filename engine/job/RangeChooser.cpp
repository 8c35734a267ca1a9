#include "job/RangeChooser.h"

#include <algorithm>

namespace orv {

namespace {
bool Contains(const std::vector<TByteRange>& list, const TByteRange& range) {
    return std::find(list.begin(), list.end(), range) != list.end();
}

// Calls visit for each range a connection holds, until one call returns true. A connection
// between ranges is about to read on from its position, so the sub-block there counts.
template <typename Visit>
bool AnyHeld(const TConnectionView& view, const TBlockLayout& layout, Visit visit) {
    if (!view.ranges.empty()) return std::any_of(view.ranges.begin(), view.ranges.end(), visit);
    const int64_t q = view.streamPosition;
    return q != 0 && q < layout.fileSize && visit(layout.SubBlockRangeAt(q));
}
}  // namespace

bool CStreamRangeChooser::Choose(const TConnectionView& self, std::span<const TConnectionView>,
                                 std::vector<TByteRange>& out) {
    out.push_back({self.streamPosition, m_layout->subBlockSize});
    return true;
}

std::vector<TByteRange> CBlockRangeChooser::TakenRanges(
    std::span<const TConnectionView> others) const {
    std::vector<TByteRange> taken;
    for (const TConnectionView& other : others) {
        AnyHeld(other, *m_layout, [&](const TByteRange& range) {
            taken.push_back(range);
            return false;
        });
    }
    return taken;
}

bool CBlockRangeChooser::IsComplete(const TByteRange& range) const {
    if (range.start < 0 || range.start >= m_layout->fileSize) return true;
    TSubBlockIndex at = m_layout->SubBlockAt(range.start);
    return m_map->IsSubBlockComplete(at.block, at.subBlock);
}

bool CBlockRangeChooser::Choose(const TConnectionView& self,
                                std::span<const TConnectionView> others,
                                std::vector<TByteRange>& out) {
    if (m_map->GetMissingSubBlocks() == 0) return false;
    // A position at (or, defensively, past) the end means the connection has nothing left in
    // its stream; it is treated like a fresh one.
    const int64_t p = self.streamPosition >= m_layout->fileSize ? 0 : self.streamPosition;
    const TByteRange here = m_layout->SubBlockRangeAt(p);
    if (self.rangeMode != TRangeMode::Supported && p != 0) {
        out.push_back(here);  // without working ranges it cannot move
        return true;
    }
    // The common answer, asked before every sub-block: go on with the stream.
    if (!IsComplete(here) && !IsTaken(others, here)) {
        out.push_back(here);
        return true;
    }
    const std::vector<TByteRange> taken = TakenRanges(others);
    TByteRange chosen = here;
    if (!ChooseAmongGaps(taken, chosen)) return false;
    out.push_back(chosen);
    return true;
}

// Whether TakenRanges(others) would hold range, without building that list.
bool CBlockRangeChooser::IsTaken(std::span<const TConnectionView> others,
                                 const TByteRange& range) const {
    return std::any_of(others.begin(), others.end(), [&](const TConnectionView& other) {
        return AnyHeld(other, *m_layout, [&](const TByteRange& held) { return held == range; });
    });
}

bool CBlockRangeChooser::ChooseAmongGaps(const std::vector<TByteRange>& taken,
                                         TByteRange& chosen) const {
    CBlockMap assumed = m_map->Clone();
    for (const TByteRange& range : taken) {
        if (range.start < 0 || range.start >= m_layout->fileSize) continue;
        TSubBlockIndex at = m_layout->SubBlockAt(range.start);
        assumed.MarkSubBlock(at.block, at.subBlock);
    }
    std::vector<TByteRange> gaps;
    assumed.GetMissingRanges(gaps);
    if (gaps.empty()) return ChooseDuplicate(taken, chosen);
    for (const TByteRange& gap : gaps) {
        // A gap nobody is running into can be started at its beginning.
        bool free = true;
        if (gap.start != 0) {
            TSubBlockIndex prev = m_layout->SubBlockAt(gap.start - 1);
            TByteRange before = {m_layout->SubBlockOffset(prev.block, prev.subBlock),
                                 m_layout->SubBlockLength(prev.block, prev.subBlock)};
            free = !Contains(taken, before);
        }
        if (free) {
            chosen = m_layout->SubBlockRangeAt(gap.start);
            return true;
        }
    }
    // Every gap has a connection running into it: split the longest one in the middle, at a
    // whole number of sub-blocks from its start.
    const TByteRange& longest = gaps.front();
    const int64_t sub = m_layout->subBlockSize;
    const int64_t n = (longest.length + sub - 1) / sub;
    chosen = m_layout->SubBlockRangeAt(longest.start + (n / 2) * sub);
    return true;
}

bool CBlockRangeChooser::ChooseDuplicate(const std::vector<TByteRange>& taken,
                                         TByteRange& chosen) const {
    for (const TByteRange& range : taken) {
        if (!IsComplete(range)) {
            chosen = range;
            return true;
        }
    }
    return false;
}

}  // namespace orv
