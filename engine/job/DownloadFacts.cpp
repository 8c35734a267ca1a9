/*
 * Keeps the live progress map beside the record's committed one. SetSize and ForgetFile rebuild or
 * drop both together, ContinueFromRecord clones the committed map, and MarkReceived marks
 * sub-blocks through the record's layout. Range-mode changes are traced, and the record keeps the
 * first definite mode.
 */
#include "job/DownloadFacts.h"

#include <iterator>

#include "core/Trace.h"
#include "job/OutputName.h"

namespace orv {

CDownloadFacts::CDownloadFacts() = default;

// The progress map reads the record's layout: it goes first.
CDownloadFacts::~CDownloadFacts() { m_progress.reset(); }

bool CDownloadFacts::SetSize(int64_t size) {
    // When the record's SetFileSize refuses a size it changes nothing, so the live map is left as
    // it was too.
    if (!m_record.SetFileSize(size)) return false;
    if (m_record.layout.IsSizeKnown())
        m_progress = std::make_unique<CBlockMap>(&m_record.layout);
    else
        m_progress.reset();
    return true;
}

void CDownloadFacts::SetRangeMode(TRangeMode mode) {
    static const char* const kNames[] = {"Supported", "Unsupported", "Unknown"};
    TraceState("RangeMode", this, static_cast<int>(m_rangeMode), static_cast<int>(mode), kNames,
               std::size(kNames));
    m_rangeMode = mode;
    // Unknown never overwrites the record, and a definite mode already stored is kept.
    if (mode != TRangeMode::Unknown && m_record.nRangeMode == TRangeMode::Unknown)
        m_record.nRangeMode = mode;
}

void CDownloadFacts::SetName(std::unique_ptr<COutputName> name) { m_name = std::move(name); }

void CDownloadFacts::MarkReceived(int64_t offset, uint32_t length) {
    if (!m_progress) return;
    m_record.layout.ForEachSubBlock(offset, length, [this](TSubBlockIndex index, TByteRange) {
        m_progress->MarkSubBlock(index.block, index.subBlock);
    });
}

void CDownloadFacts::ContinueFromRecord() {
    m_progress.reset();
    if (m_record.blockMap)
        m_progress = std::make_unique<CBlockMap>(m_record.blockMap->CloneFor(&m_record.layout));
    // A stored Supported becomes Unknown, so the first range answer of this start decides.
    SetRangeMode(m_record.nRangeMode == TRangeMode::Unsupported ? TRangeMode::Unsupported
                                                                : TRangeMode::Unknown);
}

void CDownloadFacts::ForgetFile(TRangeMode mode) {
    SetSize(-1);
    m_record.validator = {};
    m_record.nRangeMode = mode;
    SetRangeMode(mode == TRangeMode::Unsupported ? TRangeMode::Unsupported : TRangeMode::Unknown);
}

}  // namespace orv
