// Decodes arbitrary bytes as a state file. Decoding must return 0 or the decode error, never
// crash or allocate more than the input holds; what decodes must encode and decode again to
// the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "job/StateFileFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orv;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TDownloadInfo info;
    const int32_t code = DecodeDownloadInfo(bytes, info);
    if (code != 0 && code != kErrStateFileDecode) std::abort();
    if (code != 0) return 0;

    const std::string again = EncodeDownloadInfo(info);
    TDownloadInfo back;
    if (DecodeDownloadInfo(again, back) != 0) std::abort();
    if (!(back.request == info.request) || back.strTempPath != info.strTempPath ||
        back.nRangeMode != info.nRangeMode || !(back.layout == info.layout) ||
        !(back.validator == info.validator))
        std::abort();
    if (info.blockMap && back.blockMap->Serialize() != info.blockMap->Serialize()) std::abort();
    return 0;
}
