#pragma once
// Conversions between the UTF-16 strings of the flat interface and the narrow strings of the
// engine, shared by the engine, the application and the command-line program.
// Narrow text is UTF-8; bytes that are not valid UTF-8 are taken as Latin-1 so none is lost.
#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

// UTF-16 (with explicit length; a null pointer or a negative length gives "") to UTF-8.
// Unpaired surrogates become U+FFFD.
std::string NarrowFromWide(const char16_t* text, int length);
std::string NarrowFromWide(std::u16string_view text);

// UTF-8 to UTF-16; invalid sequences are decoded byte by byte as Latin-1.
std::u16string WideFromNarrow(std::string_view text);

// Copies min(text length, capacity) code units into buffer (no terminator) and returns the
// count; a null buffer or a capacity below 1 copies nothing.
int CopyToBuffer(std::u16string_view text, char16_t* buffer, int capacity);

}  // namespace orv
