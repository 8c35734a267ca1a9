/*
 * Builds the readable cell texts of a row: a rounded-down percent, a state phrase with the failure
 * reason, and MakeRowTextsReadable, which writes these and HumanSize and HumanSpeed into the row's
 * cells.
 */
#include "ReadableTexts.h"

#include <algorithm>

#include "ListGlance.h"
#include "Utf16.h"
#include "orvanth.h"

namespace orv {

std::u16string ReadablePercent(int64_t downloaded, int64_t size) {
    if (size < 0)
        return {};
    // Truncation rounds down: 999 of 1000 gives 99. A size of 0 gives 100 once downloaded is 0 or
    // more.
    int64_t percent = 0;
    if (downloaded >= size)
        percent = 100;
    else if (downloaded > 0)  // below the size, so the quotient stays below 100
        percent = static_cast<int64_t>(static_cast<long double>(downloaded) * 100 /
                                       static_cast<long double>(size));
    if (percent > 99 && downloaded < size)
        percent = 99;  // rounding of huge sizes never claims a finished file
    return WideFromNarrow(std::to_string(percent)) + u" %";
}

std::u16string ReadableStateText(int32_t state, bool queued, int32_t errorCode,
                                 const std::u16string& errorText,
                                 const std::u16string& statusLine) {
    // Running comes first, so a running task never shows as queued; queued comes before completed
    // and failed.
    if (state == DL_STATE_RUNNING)
        return u"Downloading";
    if (queued)
        return u"Queued";
    if (state == DL_STATE_COMPLETED)
        return u"Completed";
    if (state != DL_STATE_FAILED)
        return u"Stopped";
    std::u16string why = errorText;
    if (why.empty())
        why = u"error " + WideFromNarrow(std::to_string(errorCode));
    if (!statusLine.empty()) {
        // "the server refused the request (4xx status)": the status line says it exactly.
        const size_t open = why.rfind(u" (");
        if (open != std::u16string::npos && !why.empty() && why.back() == u')')
            why.erase(open);
        why += u" (" + statusLine + u")";
    }
    return u"Failed: " + why;
}

void MakeRowTextsReadable(TRowContent& content, bool queued, const TFailureFacts& failure) {
    content.texts[kColumnSize] = content.size < 0 ? std::u16string(u"?") : HumanSize(content.size);
    content.texts[kColumnDownloaded] = content.size < 0
                                           ? HumanSize(std::max<int64_t>(content.downloaded, 0))
                                           : ReadablePercent(content.downloaded, content.size);
    content.texts[kColumnSpeed] = content.running ? HumanSpeed(content.speed) : std::u16string();
    content.texts[kColumnState] = ReadableStateText(content.state, queued, content.errorCode,
                                                    failure.errorText, failure.statusLine);
}

}  // namespace orv
