/*
 * Locale-free helpers for protocol text: trimming, ASCII lowercasing and comparison, splitting,
 * and strict decimal parsing.
 */
#include "io/AsciiText.h"

namespace orv {

bool IsTrimSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The result views the caller's storage, so it is valid only while that text lives.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsTrimSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsTrimSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // Sizes are compared first, so strings of different lengths never allocate.
    return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

std::vector<std::string_view> SplitAll(std::string_view text, char sep) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(sep, start);
        if (pos == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

std::optional<int64_t> ParseStrictDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    // The negative limit is one larger, so "-9223372036854775808" parses to the 64-bit minimum.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Checks for overflow without multiplying. For "9223372036854775808" the last step has
        // value 922337203685477580 against (limit - 8) / 10 = 922337203685477579, so the parse
        // fails; with '-' the bound is 922337203685477580 and it passes.
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // 0 - value wraps in unsigned arithmetic, so 2^63 becomes the minimum after the cast.
    if (negative) return static_cast<int64_t>(0 - value);
    return static_cast<int64_t>(value);
}

}  // namespace orv
