#pragma once
// Numbers typed into dialog fields, and the unit conversions of the option pages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// An unsigned decimal number: digits only, not empty, at most 4294967295.
std::optional<uint32_t> ParseUnsignedField(std::u16string_view text);

// The text an unsigned field shows.
std::u16string UnsignedFieldText(uint32_t value);

// Bytes to whole KB (1 KB = 1024 bytes), rounding down, as the field shows them; a negative
// count (a damaged options file) shows as 0.
uint32_t KilobytesFromBytes(int32_t bytes);
// KB back to bytes, computed in 64 bits and clamped to 2147483647 (the largest the engine
// takes), so a huge field is a huge buffer, never a wrapped or zero one.
int32_t BytesFromKilobytes(uint32_t kilobytes);
// A field's value as a stored 32-bit number: above 2147483647 it stays 2147483647 instead of
// turning negative (which the engine would ignore).
int32_t ClampToInt32(uint32_t value);
// A port field: digits only, at most 65535; 0 only when `nonZero` is false (a field that is
// not in use). A larger number is refused, never cut to its low 16 bits (70000 would name
// port 4464).
std::optional<uint16_t> ParsePortField(std::u16string_view text, bool nonZero);

// The text without the blanks (spaces, tabs, line breaks) around it.
std::u16string TrimBlanks(std::u16string_view text);

}  // namespace orv
