#pragma once
// Range choice: before each sub-block a connection asks which range to fetch next. The answer
// decides whether it goes on with its stream (the range starts at its position), jumps to
// another gap (it must reconnect with a new range request) or stops (nothing chosen).
//
// Choosers see connections only through TConnectionView, so the choice is pure logic over the
// block map: the task builds one view per living connection and passes the asking connection
// apart from the others.
#include <cstdint>
#include <span>
#include <vector>

#include "job/BlockLayout.h"
#include "job/BlockMap.h"
#include "job/ByteRange.h"
#include "job/RangeMode.h"

namespace orv {

// What a chooser needs to know about one connection.
struct TConnectionView {
    int64_t streamPosition = 0;         // offset of the next byte it will receive
    std::vector<TByteRange> ranges;     // sub-block ranges assigned to it and not yet delivered
    TRangeMode rangeMode = TRangeMode::Unknown;  // its job's
};

class CRangeChooser {
public:
    virtual ~CRangeChooser() = default;
    // Chooses a range for `self`, appends it to `out` and returns true; returns false and
    // leaves `out` alone when there is nothing to fetch.
    virtual bool Choose(const TConnectionView& self, std::span<const TConnectionView> others,
                        std::vector<TByteRange>& out) = 0;
};

// While the size is unknown there is one connection and it simply reads on: the range is
// always the one at its stream position, one sub-block (of the layout's current size) long.
class CStreamRangeChooser : public CRangeChooser {
public:
    explicit CStreamRangeChooser(const TBlockLayout* layout) : m_layout(layout) {}
    bool Choose(const TConnectionView& self, std::span<const TConnectionView> others,
                std::vector<TByteRange>& out) override;

private:
    const TBlockLayout* m_layout;
};

// With the size known: keeps a connection on its stream while that is useful, otherwise sends
// it where no other connection is heading; when every gap is being approached by someone,
// it splits the longest gap in the middle; at the very end it doubles up on a sub-block that
// another connection holds. Reads the live block map and layout, which must outlive it.
class CBlockRangeChooser : public CRangeChooser {
public:
    CBlockRangeChooser(const CBlockMap* map, const TBlockLayout* layout)
        : m_map(map), m_layout(layout) {}
    bool Choose(const TConnectionView& self, std::span<const TConnectionView> others,
                std::vector<TByteRange>& out) override;

private:
    std::vector<TByteRange> TakenRanges(std::span<const TConnectionView> others) const;
    bool IsTaken(std::span<const TConnectionView> others, const TByteRange& range) const;
    bool IsComplete(const TByteRange& range) const;
    bool ChooseAmongGaps(const std::vector<TByteRange>& taken, TByteRange& chosen) const;
    bool ChooseDuplicate(const std::vector<TByteRange>& taken, TByteRange& chosen) const;

    const CBlockMap* m_map;
    const TBlockLayout* m_layout;
};

}  // namespace orv
