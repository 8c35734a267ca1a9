#pragma once
// TDownloadInfo: what a stopped download needs to go on later, and what the state file holds.
// Its block map is the committed one: the data file marks in it only bytes already flushed
// to disk, so a saved state never claims data that is not there.
//
// The block map reads this record's own layout, so the record is neither copied nor moved.
#include <cstdint>
#include <memory>
#include <string>

#include "core/DownloadRequest.h"
#include "job/BlockLayout.h"
#include "job/BlockMap.h"
#include "job/RangeMode.h"
#include "job/Validator.h"

namespace orv {

struct TDownloadInfo {
    TDownloadInfo() = default;
    TDownloadInfo(const TDownloadInfo&) = delete;
    TDownloadInfo& operator=(const TDownloadInfo&) = delete;

    std::string strTempPath;  // UTF-8 path of the ".tmp" data file
    CDownloadRequest request;
    TRangeMode nRangeMode = TRangeMode::Unknown;
    TBlockLayout layout;     // size -1 until known
    std::unique_ptr<CBlockMap> blockMap;  // present once the size is known
    // The version of the server's file the bytes on disk belong to (none when not known).
    TValidator validator;

    // Takes the size and, when it is known, gives the record an empty block map over it.
    // -1 drops the map. Returns false, changing nothing, for a size the layout refuses.
    bool SetFileSize(int64_t size);
};

}  // namespace orv
