#pragma once
// The "Readable sizes and states" view: the row texts in units people read ("1.0 MiB",
// "37 %", "1.1 MiB/s", "Failed: the server refused the request (404 Not Found)") instead of
// the exact counts the list shows by default. Only what the cells show changes; sorting,
// the tasks file and the totals read the same numbers either way.
#include <cstdint>
#include <string>

#include "RowTexts.h"

namespace orv {

// The settings key of the view option ("1" on).
inline constexpr const char* kKeyReadableTexts = "view.readableTexts";

// The share done as a whole percent, rounded down so that "100 %" means complete: "37 %".
// Empty while the size is unknown; "0 %" for a file of size 0 not yet done, "100 %" once
// the downloaded count reaches the size.
std::u16string ReadablePercent(int64_t downloaded, int64_t size);

// "Downloading", "Completed", "Queued", "Stopped", or for a failed task "Failed: " and the
// error's description. When the server's status line is known (statusLine, "404 Not Found")
// it replaces a general remark in parentheses at the end of the description ("(4xx
// status)"); without a description the code is shown ("Failed: error 10003005").
std::u16string ReadableStateText(int32_t state, bool queued, int32_t errorCode,
                                 const std::u16string& errorText,
                                 const std::u16string& statusLine);

// What a failed row needs besides its content (both may be empty).
struct TFailureFacts {
    std::u16string errorText;
    std::u16string statusLine;
};

// Rewrites the texts of a row in the readable units: size (HumanSize, "?" while unknown),
// downloaded (ReadablePercent; the amount while the size is unknown), speed (HumanSpeed while
// running) and state. The name and the time remaining stay.
void MakeRowTextsReadable(TRowContent& content, bool queued, const TFailureFacts& failure);

}  // namespace orv
