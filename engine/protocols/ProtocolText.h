#pragma once
// Small text helpers shared by the URL, HTTP and cookie parsers. All of them work on bytes:
// no locale is consulted, and "letters" and "digits" are the ASCII ones. The trimming,
// splitting and number helpers live in io/AsciiText.h, since the proxy layer reads HTTP heads
// too.
#include <string>
#include <string_view>

#include "io/AsciiText.h"

namespace orv {

// Four dot-separated groups of 1-3 digits, each at most 255 ("10.0.0.1").
bool IsDottedIPv4(std::string_view text);

// Whole text is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(std::string_view text);

// Bytes as UTF-8 text: valid UTF-8 is returned unchanged; otherwise every byte is taken as
// Latin-1 (byte n -> U+00nn), so no byte is lost and the result is always valid UTF-8.
std::string Utf8OrLatin1(std::string_view bytes);
std::string Latin1ToUtf8(std::string_view bytes);

}  // namespace orv
