#pragma once
// CDownloadFacts: what one download knows of its file, each fact kept in one place: the size
// (and the block geometry it gives), the version of the server's file (validator), whether
// ranges work, the request, the output name and the progress. The run, its job and its
// connections all read the same object; every change goes through one of its setters, so a
// start over forgets the old file in one call instead of one copy at a time.
//
// The record (TDownloadInfo) is the part a state file saves and a resume loads: its block map
// is the committed one (bytes flushed to disk). The progress map beside it is the live one,
// marked as data arrives; both read the record's one layout.
#include <cstdint>
#include <memory>
#include <string>

#include "core/DownloadRequest.h"
#include "job/BlockLayout.h"
#include "job/BlockMap.h"
#include "job/DownloadInfo.h"
#include "job/RangeMode.h"
#include "job/Validator.h"

namespace orv {

class COutputName;

class CDownloadFacts {
public:
    CDownloadFacts();
    ~CDownloadFacts();
    CDownloadFacts(const CDownloadFacts&) = delete;
    CDownloadFacts& operator=(const CDownloadFacts&) = delete;

    // The record the state file saves (a resume fills it through LoadDownloadInfo).
    TDownloadInfo& Record() { return m_record; }
    const TDownloadInfo& Record() const { return m_record; }

    int64_t Size() const { return m_record.layout.fileSize; }
    bool IsSizeKnown() const { return m_record.layout.IsSizeKnown(); }
    const TBlockLayout& Layout() const { return m_record.layout; }
    // The size, its layout, an empty committed map and an empty progress map over it; -1
    // forgets them. False, changing nothing, for a size the layout refuses.
    bool SetSize(int64_t size);

    // What this start has seen of ranges. A resume starts from what the record says only when
    // ranges were refused (a range is asked for again otherwise, so the first answer tells);
    // the record keeps the first mode seen.
    TRangeMode RangeMode() const { return m_rangeMode; }
    void SetRangeMode(TRangeMode mode);

    // The version of the server's file the bytes belong to: the stored one on a resume, else
    // the first one an answer shows.
    const TValidator& Validator() const { return m_record.validator; }
    void SetValidator(const TValidator& validator) { m_record.validator = validator; }

    const CDownloadRequest& Request() const { return m_record.request; }
    void SetRequest(CDownloadRequest request) { m_record.request = std::move(request); }
    const std::string& TempPath() const { return m_record.strTempPath; }
    void SetTempPath(std::string path) { m_record.strTempPath = std::move(path); }

    // The output name (made by the run's start, present from then on).
    COutputName* Name() const { return m_name.get(); }
    void SetName(std::unique_ptr<COutputName> name);

    // The live map, present while the size is known.
    CBlockMap* Progress() const { return m_progress.get(); }
    // Marks the sub-blocks of a hand-over received (whole sub-blocks, several at a time).
    void MarkReceived(int64_t offset, uint32_t length);
    // Every byte of a known size received.
    bool AllReceived() const { return m_progress && m_progress->GetMissingSubBlocks() == 0; }

    // A resume: the progress goes on from the committed map, and ranges are asked for again
    // unless they were refused.
    void ContinueFromRecord();
    // Starting over from byte 0: size, maps and validator are forgotten, and ranges are taken
    // to work as `mode` says (Unsupported when they were refused).
    void ForgetFile(TRangeMode mode);

private:
    TDownloadInfo m_record;
    TRangeMode m_rangeMode = TRangeMode::Unknown;
    std::unique_ptr<CBlockMap> m_progress;
    std::unique_ptr<COutputName> m_name;
};

}  // namespace orv
