// The Content-Range parser on arbitrary field values: a range it accepts is ordered, lies
// inside a known total, and is written back to the same numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocols/HttpFraming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const auto range = orv::ParseContentRange(value);
    if (!range) return 0;
    if (range->first < 0 || range->first > range->last) std::abort();
    if (range->total != -1 && (range->total < 0 || range->last >= range->total)) std::abort();
    const std::string again = "bytes " + std::to_string(range->first) + "-" +
                              std::to_string(range->last) + "/" +
                              (range->total < 0 ? "*" : std::to_string(range->total));
    const auto reparsed = orv::ParseContentRange(again);
    if (!reparsed || reparsed->first != range->first || reparsed->last != range->last ||
        reparsed->total != range->total)
        std::abort();
    return 0;
}
