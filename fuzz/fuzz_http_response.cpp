// Response head parsing on arbitrary bytes, whole and as the client would cut them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocols/HttpResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    orv::CHttpResponse response;
    if (response.Parse(reinterpret_cast<const char*>(data), size)) {
        response.GetSetCookies();
        response.GetField("Content-Type");
        const int64_t length = response.GetEntityLength();
        if (length < -1) std::abort();
        // A Transfer-Encoding always takes the framing from Content-Length.
        if (response.HasField("transfer-encoding") && response.GetStatus() != 204 &&
            response.GetStatus() != 304 && response.GetBodyLength() != -1)
            std::abort();
        if (response.HasContentRange() && response.GetRangeFirst() > response.GetRangeLast())
            std::abort();
        response.Classify(true);
        response.Classify(false);
    }
    // The client stops reading at the first empty line; parse that prefix too.
    const size_t end = input.find("\n\n");
    if (end != std::string_view::npos) response.Parse(input.substr(0, end + 2));
    return 0;
}
