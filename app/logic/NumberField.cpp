/*
 * Checked text-to-number parsing for dialog fields, plus the byte and KB conversions and clamps
 * the option pages use when moving values between the options and the fields.
 */
#include "NumberField.h"

#include <algorithm>

namespace orv {

std::optional<uint32_t> ParseUnsignedField(std::u16string_view text) {
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // The check after each digit keeps value at most 4294967295, so the next value * 10 + 9
        // cannot leave 64 bits; "4294967296" is refused at its last digit. Leading zeros are
        // taken.
        value = value * 10 + static_cast<uint64_t>(c - u'0');
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::u16string UnsignedFieldText(uint32_t value) {
    std::string digits = std::to_string(value);
    // to_string gives ASCII digits only, so widening each byte is exact.
    return std::u16string(digits.begin(), digits.end());
}

uint32_t KilobytesFromBytes(int32_t bytes) {
    return bytes < 0 ? 0u : static_cast<uint32_t>(bytes / 1024);
}

int32_t BytesFromKilobytes(uint32_t kilobytes) {
    // 2097152 KB gives 2147483648 bytes, which clamps to 2147483647.
    return static_cast<int32_t>(std::min<uint64_t>(uint64_t{kilobytes} * 1024u, INT32_MAX));
}

int32_t ClampToInt32(uint32_t value) {
    return static_cast<int32_t>(std::min<uint32_t>(value, INT32_MAX));
}

std::optional<uint16_t> ParsePortField(std::u16string_view text, bool nonZero) {
    const std::optional<uint32_t> value = ParseUnsignedField(text);
    if (!value || *value > UINT16_MAX || (nonZero && *value == 0))
        return std::nullopt;
    return static_cast<uint16_t>(*value);
}

std::u16string TrimBlanks(std::u16string_view text) {
    auto blank = [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v';
    };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::u16string(text);
}

}  // namespace orv
