#pragma once
// Small text helpers shared by the URL, HTTP and cookie parsers. All of them work on bytes:
// no locale is consulted, and "letters" and "digits" are the ASCII ones.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Space, tab, LF, CR and form feed: the white space that protocol text is trimmed of.
bool IsTrimSpace(char c);
std::string_view Trim(std::string_view text);

// ASCII-only case mapping and comparison.
std::string ToLowerAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Splits at every occurrence of sep, keeping empty pieces ("a;;b" gives 3 pieces, "" gives 1).
std::vector<std::string_view> SplitAll(std::string_view text, char sep);

// Strict signed decimal: optional single '+' or '-', then one or more digits and nothing
// else (no white space). Empty when malformed or outside the 64-bit range.
std::optional<int64_t> ParseStrictDecimal(std::string_view text);

// Four dot-separated groups of 1-3 digits, each at most 255 ("10.0.0.1").
bool IsDottedIPv4(std::string_view text);

// Whole text is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(std::string_view text);

// Bytes as UTF-8 text: valid UTF-8 is returned unchanged; otherwise every byte is taken as
// Latin-1 (byte n -> U+00nn), so no byte is lost and the result is always valid UTF-8.
std::string Utf8OrLatin1(std::string_view bytes);
std::string Latin1ToUtf8(std::string_view bytes);

}  // namespace orv
