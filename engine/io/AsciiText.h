#pragma once
// Byte-level text helpers for protocol text (HTTP heads, URLs, cookies): no locale is
// consulted, and "letters" and "digits" are the ASCII ones.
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

}  // namespace orv
