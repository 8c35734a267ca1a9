// The Transfer-Encoding list parser on arbitrary field values: only a list that is exactly one
// "chunked" (any case, blanks and empty elements aside) may frame a body as chunked, and
// nothing else may ever be taken for no Transfer-Encoding at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/HttpFraming.h"
#include "protocols/ProtocolText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> codings;
    const bool wellFormed = orv::ParseTransferCodings(value, codings);
    for (const std::string& coding : codings) {
        if (coding.empty() || orv::ToLowerAscii(coding) != coding) std::abort();
        if (coding.find_first_of(" \t,") != std::string::npos) std::abort();
    }
    const orv::TTransferFraming framing = orv::TransferFramingOf(true, wellFormed, codings);
    if (framing == orv::TTransferFraming::None) std::abort();
    if (framing == orv::TTransferFraming::Chunked) {
        // The value must hold "chunked" and nothing but blanks and commas besides.
        const std::string lower = orv::ToLowerAscii(value);
        const size_t at = lower.find("chunked");
        if (at == std::string::npos) std::abort();
        std::string rest = lower.substr(0, at) + lower.substr(at + 7);
        if (rest.find_first_not_of(" \t,") != std::string::npos) std::abort();
    }
    return 0;
}
