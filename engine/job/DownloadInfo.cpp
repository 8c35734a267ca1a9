/*
 * Setting the size replaces any committed map, so earlier marks never outlive a size change.
 */
#include "job/DownloadInfo.h"

namespace orv {

bool TDownloadInfo::SetFileSize(int64_t size) {
    if (!layout.SetSize(size)) return false;
    if (layout.IsSizeKnown())
        blockMap = std::make_unique<CBlockMap>(&layout);
    else
        blockMap.reset();
    return true;
}

}  // namespace orv
