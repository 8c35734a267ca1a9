/*
 * Parses the two head fields that frame a body: ParseTransferCodings splits one Transfer-Encoding
 * value into lower-cased codings, TransferFramingOf reduces the codings of all such fields to one
 * framing, and ParseContentRange reads the byte range of a 206. The local helpers trim blanks,
 * test RFC token characters and read bounded decimal numbers, and nothing here keeps state between
 * calls.
 */
#include "protocols/HttpFraming.h"

#include "protocols/ProtocolText.h"

namespace orv {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The token characters of RFC 9110 5.6.2.
bool IsTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

bool IsToken(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!IsTokenChar(c)) return false;
    }
    return true;
}

// Digits only, at most 18 of them (so no overflow); blanks around them are skipped.
std::optional<int64_t> Number(std::string_view text) {
    text = TrimBlanks(text);
    // Eighteen digits reach at most 999,999,999,999,999,999, which is below the int64 maximum of
    // about 9.22e18, so the loop cannot overflow. A sign or any other character gives none.
    if (text.empty() || text.size() > 18) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

bool ParseTransferCodings(std::string_view value, std::vector<std::string>& codings) {
    bool ok = true;
    for (std::string_view element : SplitAll(value, ',')) {
        element = TrimBlanks(element);
        if (element.empty()) continue;
        const size_t semicolon = element.find(';');
        const std::string_view name = TrimBlanks(element.substr(0, semicolon));
        // A bad name marks the whole list malformed, but parsing goes on, so later codings are
        // still appended. The framing then comes out Unsupported in any case.
        if (!IsToken(name)) {
            ok = false;
            continue;
        }
        std::string coding(name);
        // Parameters are kept (without blanks) so a coding that carries any is never
        // mistaken for the bare one.
        if (semicolon != std::string_view::npos) {
            // Example: "Chunked ; x=1" yields "chunked;x=1", which no longer equals "chunked".
            for (char c : element.substr(semicolon)) {
                if (!IsBlank(c)) coding += c;
            }
        }
        codings.push_back(ToLowerAscii(coding));
    }
    return ok;
}

TTransferFraming TransferFramingOf(bool present, bool wellFormed,
                                   const std::vector<std::string>& codings) {
    if (!present) return TTransferFraming::None;
    // "gzip, chunked" and "chunked, chunked" each give two codings, so both fall to Unsupported. A
    // field that is present but whose elements were all empty leaves no coding and is Unsupported
    // too.
    if (wellFormed && codings.size() == 1 && codings.front() == "chunked")
        return TTransferFraming::Chunked;
    return TTransferFraming::Unsupported;
}

std::optional<TContentRange> ParseContentRange(std::string_view value) {
    value = TrimBlanks(value);
    constexpr std::string_view kUnit = "bytes";
    // The strict size test leaves at least one character after the unit, which the front() test
    // below needs.
    if (value.size() <= kUnit.size() || !EqualsNoCase(value.substr(0, kUnit.size()), kUnit))
        return std::nullopt;
    value.remove_prefix(kUnit.size());
    // "bytes 0-9/10" is the form; "bytes=0-9/10" is seen from some servers and means the same.
    if (!IsBlank(value.front()) && value.front() != '=') return std::nullopt;
    // Only the one separator is dropped here; Number trims any further blanks.
    value.remove_prefix(1);
    const size_t dash = value.find('-');
    const size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto first = Number(value.substr(0, dash));
    const auto last = Number(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *first > *last) return std::nullopt;
    TContentRange range;
    range.first = *first;
    range.last = *last;
    const std::string_view totalText = TrimBlanks(value.substr(slash + 1));
    if (totalText != "*") {
        const auto total = Number(totalText);
        if (!total || *last >= *total) return std::nullopt;
        range.total = *total;
    }
    return range;
}

}  // namespace orv
