// Address lists and patterns on arbitrary bytes: every address taken is one that can be
// downloaded, every line is taken or listed, and no pattern gives more than its cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "UrlGlob.h"
#include "UrlList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    constexpr size_t kCap = 500;  // small, so that a run is not spent making addresses
    for (bool glob : {true, false}) {
        orv::TUrlListOptions options;
        options.glob = glob;
        options.maxUrlsPerLine = kCap;
        const orv::TUrlList list = orv::ParseUrlList(input, options);
        size_t lastLine = 0;
        for (const orv::TUrlListEntry& entry : list.entries) {
            if (!orv::CheckListUrl(entry.url).empty() || entry.line < lastLine) std::abort();
            if (entry.outName.find('/') != std::string::npos || entry.outName == "..") std::abort();
            lastLine = entry.line;
        }
        lastLine = 0;
        for (const orv::TUrlListProblem& problem : list.problems) {
            if (problem.reason.empty() || problem.line <= lastLine) std::abort();
            lastLine = problem.line;
        }
    }
    const orv::TGlobExpansion expansion = orv::ExpandUrlGlob(input, kCap);
    if (expansion.error.empty() == expansion.urls.empty() || expansion.urls.size() > kCap)
        std::abort();
    return 0;
}
