// Reads arbitrary bytes as the validator trailer of a state file and as response field values.
// Whatever decodes must be a value a server could have sent (plain visible text, bounded) and
// must encode and decode again to itself; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "job/Validator.h"

namespace {

void CheckUsable(const orv::TValidator& v) {
    if (!v.IsKnown()) {
        if (!v.value.empty()) std::abort();
        return;
    }
    if (v.value.empty() || v.value.size() > orv::kMaxValidatorLength) std::abort();
    for (char c : v.value)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            std::abort();
    if (!(orv::DecodeValidatorTrailer(orv::EncodeValidatorTrailer(v)) == v)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orv;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckUsable(DecodeValidatorTrailer(bytes));
    // The same bytes cut into three field values.
    const size_t a = size / 3, b = 2 * size / 3;
    const TValidator fields =
        ValidatorFromFields(bytes.substr(0, a), bytes.substr(a, b - a), bytes.substr(b));
    CheckUsable(fields);
    if (fields.kind == TValidator::kEntityTag && fields.value.starts_with("W/")) std::abort();
    return 0;
}
